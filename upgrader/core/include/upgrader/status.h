// upgrader --status: what the data directory holds and what Y would do with
// it, and what --revert would, found as a run would find it, with nothing taken
// or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/fatal_error.h"
#include "upgrader/entry_layout.h"
#include "upgrader/room.h"
#include "upgrader/run_files.h"
#include "upgrader/run_record.h"

namespace upgrader {

// The exit statuses of --status, one for each answer a script may need.
enum class StatusAnswer : int {
    NothingToDo = 0,  // converted by an earlier run: Y would write nothing
    Failed = 1,       // --status itself could not answer, or its answer was lost
    WouldWrite = 3,   // a release 1.52 set, or an interrupted run to finish
                      // (for --revert: a converted set, or a revert to finish)
    WouldRefuse = 4,  // Y would stop with a fatal error and change nothing
    InProgress = 5,   // another upgrader is working on the directory now
};

// A file of the run, as the plan of the way asked found it.
struct FileStatus {
    std::string name;
    bool present = false;
    std::uint64_t length = 0;
    // An entry file's layout by its bytes, where the plan judged it.
    std::optional<EntryLayout> layout;
    bool written = false;  // whether the run would write it
};

// A directory's answer: its exit status (that of Y or of --revert as asked),
// the text --status writes for it alone, and the line that stands for it among
// several: its state and what the run would do, or why it would stop; then
// the same findings as values, for programs.
struct DirectoryStatus {
    StatusAnswer answer = StatusAnswer::Failed;
    std::string text;
    std::string line;
    std::string state;   // "release 1.52 data"
    std::string action;  // "Y would write TVTOTCLR.DAT and convert TV1.DAT to TV3.DAT."
    std::vector<FileStatus> files;
    std::optional<Room> room;  // where the run would write
    std::optional<console::FatalError> refusal;
    std::optional<RunRecord> lastRun;
};
DirectoryStatus statusOf(std::string_view command, const std::string& directory,
                         const Way& exitFor);

// Puts the answer for standard output in `answer`; returns the exit status,
// that of Y or of --revert as `exitFor` says.
// `command` names the tool in the line a refusal quotes; `directory` is the
// data directory as the user named it.
int answerStatus(std::string_view command, const std::string& directory, std::string& answer,
                 const Way& exitFor);

// What reverting writes, as a phrase: "write TVTOTDAT.DAT, convert TV1.DAT to
// TV3.DAT to release 1.52's layout and remove TVTOTCLR.DAT".
std::string revertWrites(const RunFiles& run, const std::vector<RunFile>& files,
                         bool removesSource);

}  // namespace upgrader
