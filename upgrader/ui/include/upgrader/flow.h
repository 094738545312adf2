// The upgrader as the user meets it: the question, and on Y the conversion
// between the converting and completion screens.
#pragma once

#include <optional>
#include <string>

#include "tool/tool.h"
#include "upgrader/fault_sites.h"

namespace upgrader {

inline constexpr console::ToolName Upgrader{
    "upgrader",
    "UPGRADER",
    {UpgraderSegment, static_cast<std::uint16_t>(FaultSite::OutOfMemory)},
    "to convert without a screen, answer from a pipe: echo Y | upgrader"};

// The upgrader from start to end, on the console. A failure is thrown, for
// console::runTool to report once whatever it interrupted has been closed and
// put back.
// `directory` is the data directory as the user named it ("." by default).
// `confirmed` (--yes): Y given already, so no question is asked. `backup`:
// where the run backs the directory up first (--backup=DIR), if anywhere.
console::ExitStatus runUpgrader(console::TextConsole& textConsole, const std::string& directory,
                                bool confirmed, const std::optional<std::string>& backup);

}  // namespace upgrader
