// What Y (or --revert) would do in a data directory, decided once, as a value:
// the run carries it out and --status describes it, so that each decision and
// each message exists once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "errors/fatal_error.h"
#include "upgrader/data_directory.h"
#include "upgrader/entry_layout.h"
#include "upgrader/journal.h"
#include "upgrader/run_record.h"
#include "upgrader/survey.h"

namespace upgrader {

enum class PlanAction {
    NothingToDo,  // converted by an earlier run (reverting: release 1.52 data)
    Rewrite,      // write `files`, after putting back what an interrupted run left;
                  // reverting, then remove TVTOTCLR.DAT
    Refuse,       // Y would stop with `refusal`, and change nothing
    InProgress,   // another process holds the directory
};

struct Plan {
    const Way* way = &Converting;
    PlanAction action = PlanAction::NothingToDo;
    std::optional<console::FatalError> refusal;
    // What was found: absent where a refusal came first.
    std::optional<Survey> survey;
    // Each entry file's layout by its bytes, by file index (index 0 is the
    // totals file the run writes, which has none); empty where a journal tells
    // instead.
    std::vector<EntryLayout> layouts;
    // How far an interrupted run got with each file, where it left a journal.
    std::optional<std::vector<FileProgress>> interrupted;
    // That journal, taken for the run (a plan for --status takes none).
    std::optional<Journal> journal;
    std::uint64_t journalSize = 0;
    // The files Y writes, in order.
    std::vector<RunFile> files;
    // Reverting: TVTOTCLR.DAT goes once the files are written.
    bool removesSource = false;
    // What the last run that finished left, where its record is whole and trusted.
    std::optional<RunRecord> lastRun;
};

// Who the plan is for: the run, which holds the directory's lock already and
// takes a left journal; or --status, which takes nothing and writes nothing.
enum class PlanFor { Run, Status };

// Reads the directory: the lock's state (for --status), each file, and any
// journal. Never throws a fatal error: a failure is the plan's refusal.
Plan planRun(DataDirectory& directory, PlanFor purpose, const Way& way);

}  // namespace upgrader
