// lpindent as the user meets it: its screen, the margin, the command to the printer.
#pragma once

#include "lpindent/fault_sites.h"
#include "tool/tool.h"

namespace lpindent {

inline constexpr console::ToolName Lpindent{
    "lpindent",
    "LPINDENT",
    {LpindentSegment, static_cast<std::uint16_t>(FaultSite::OutOfMemory)},
    "to send a margin without a screen, give it from a pipe: echo 12 | lpindent"};

// lpindent from start to end, on the console. A failure or a break is thrown,
// for console::runTool to report once the printer has been closed.
console::ExitStatus runLpindent(console::TextConsole& textConsole);

}  // namespace lpindent
