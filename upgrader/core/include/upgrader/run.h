// The conversion of a data directory, once the user has answered Y.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/journal.h"
#include "upgrader/run_files.h"
#include "upgrader/survey.h"

namespace upgrader {

// What the run tells while it works, and nothing of how that is shown.
class Progress {
public:
    virtual ~Progress() = default;
    // Entry file `entryFileNumber` is about to be converted.
    virtual void convertingFile(int entryFileNumber) = 0;
};

// For a run no one watches: a revert, which draws no screen, or one of several
// directories.
class NoProgress : public Progress {
public:
    void convertingFile(int) override {}
};

// Holds the directory for this run alone, plans the run, and carries the plan
// out: writes "TVTOTCLR.DAT" from "TVTOTDAT.DAT" and rewrites each release 1.52
// entry file in place from 206-byte to 210-byte records, after putting back
// what an interrupted run left; or, for a directory converted before, writes
// nothing; or throws the plan's refusal.
// Reverting, the other way: rewrites each entry file from 210-byte to 206-byte
// records, TVTOTDAT.DAT where release 2.0's totals differ from it, and removes
// TVTOTCLR.DAT last.
// A failure names its files within the directory as the user named it.
// Returns whether anything was to be done: false where the directory was
// converted (or, reverting, release 1.52's) already.
// `asked`, where given, is what the user was asked to confirm: the files
// to write. A plan that, under the lock, writes others stops before writing
// anything. `options` says whether the run waits for another that holds the
// directory, and where it backs the directory up before its first write.
struct RunOptions {
    LockWait wait;
    std::optional<std::string> backup;  // --backup=DIR
};
bool rewriteDirectory(DataDirectory& directory, Progress& progress, const Way& way,
                      const std::optional<std::vector<RunFile>>& asked, const RunOptions& options);
// Fails as opening the data directory fails ("Path not found"), changing nothing.
void checkDirectory(const std::string& path);

}  // namespace upgrader
