// upgrader --revert: converted data back into release 1.52's layout, once a
// person at the terminal has confirmed it on one line, or a script has with
// --yes. No screen is drawn: the cell-exact screens are the conversion's.
#pragma once

#include "upgrader/data_directory.h"
#include "upgrader/run.h"

#include <string>
#include <string_view>

namespace upgrader {

// The exit status of a revert that wrote nothing because no one confirmed it:
// declined at the terminal, or neither a terminal nor --yes. As for --status,
// 3 says there is work that was not done.
inline constexpr int NotConfirmed = 3;

// Reverts the data directory as the user named it, asking first unless
// `confirmed`. Puts what standard output is to show in `answer`; returns the
// exit status: 0 when reverted or when there is nothing to revert. A failure
// is thrown, for the tool's one catcher to report. `options`: whether to wait
// for another run that holds the directory (before the question, where one is
// asked), and where to back it up first.
int revertCommand(std::string_view command, const std::string& directory, bool confirmed,
                  const RunOptions& options, std::string& answer);

}  // namespace upgrader
