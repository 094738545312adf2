// What Y (or --revert) would do in a data directory, decided once, as a value:
// the run carries it out and --status describes it, so that each decision and
// each message exists once. No plan holds a file open: the run takes what an
// interrupted run left under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "errors/fatal_error.h"
#include "upgrader/data_directory.h"
#include "upgrader/entry_layout.h"
#include "upgrader/journal.h"
#include "upgrader/run_record.h"
#include "upgrader/survey.h"

namespace upgrader {

// Nothing to write: converted by an earlier run (reverting: release 1.52 data).
struct NothingToDo {
    Survey survey;
    // Each entry file's layout, as for a rewrite.
    std::vector<EntryLayout> layouts;
};

// Y would stop with `error`, and change nothing; `survey` is absent where the
// refusal came before the files were looked at.
struct Refusal {
    console::FatalError error;
    std::optional<Survey> survey;
};

// Another process holds the directory. Only --status finds this: a run holds
// the directory's lock itself. `survey` where it was found by its journal.
struct InProgress {
    std::optional<Survey> survey;
    // Who holds the lock, where the system says.
    std::optional<pid_t> process;
    std::optional<uid_t> user;
};

// The run writes `files`, in order, after putting back what an interrupted run
// left (`interrupted`, how far it got with each file, where it left a
// journal), then removes its source where `removesSource`.
struct Rewrite {
    Survey survey;
    // Each entry file's layout by its bytes, by file index (index 0 is the
    // totals file the run writes, which has none); empty where a journal tells
    // instead.
    std::vector<EntryLayout> layouts;
    std::optional<std::vector<FileProgress>> interrupted;
    std::uint64_t journalSize = 0;
    std::vector<RunFile> files;
    bool removesSource = false;
};

template <typename... Outcomes>
struct PlanOf {
    const Way* way;
    // What the last run that finished left, where its record is whole and trusted.
    std::optional<RunRecord> lastRun;
    std::variant<Outcomes...> outcome;
};

// The plan of a run, which holds the directory's lock; and the plan --status
// describes, which takes nothing and writes nothing.
using RunPlan = PlanOf<NothingToDo, Refusal, Rewrite>;
using StatusPlan = PlanOf<NothingToDo, Refusal, InProgress, Rewrite>;

// Each reads the directory: the lock's state (for --status), each file, and
// any journal. Neither throws a fatal error: a failure is the plan's refusal.
// --status may hand the survey of the plan it made the other way (`earlier`),
// so that no file is read twice; its heads are taken from it.
RunPlan planForRun(DataDirectory& directory, const Way& way, KeptFiles& kept);
StatusPlan planForStatus(DataDirectory& directory, const Way& way, Survey* earlier);

// For std::visit: one lambda for each outcome.
template <typename... Cases>
struct Visit : Cases... {
    using Cases::operator()...;
};
template <typename... Cases>
Visit(Cases...) -> Visit<Cases...>;

}  // namespace upgrader
