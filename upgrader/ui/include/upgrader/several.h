// Several data directories in one command, as a site's scripts give them: no
// screen and no question, a line for each directory on standard output as it
// is done, a failure on standard error naming the directory and its file, and
// one exit status for them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/run.h"
#include "upgrader/run_files.h"
#include "upgrader/status.h"

namespace upgrader {

// --status of each: "DIRECTORY: its state. What the run would do, or why it
// would stop." Returns the most serious answer of them all, as the exit
// statuses rank: 5 (a run in progress), then 4 (a refusal), 3 (a rewrite to
// make), 0 (nothing to do).
// The most serious of the answers, as the exit statuses rank them.
StatusAnswer mostSerious(const std::vector<StatusAnswer>& answers);

int statusOfEach(std::string_view command, const std::vector<std::string>& directories,
                 const Way& exitFor);

// --yes: each converted (or, the way reverting, reverted) in turn, the next one
// taken after a failure, each waiting in its turn as `options` say; ends with
// a tally where there are several. A backup of several directories puts each
// in a subdirectory of its own, named by the directory's last name (TV-2 after
// a second TV). Returns 0 when every directory ends in the way's layout, else 1.
int rewriteEach(std::string_view command, const std::vector<std::string>& directories,
                const Way& way, const RunOptions& options);

}  // namespace upgrader
