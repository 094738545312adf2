#pragma once

#include "tool/fatal_error.h"
#include "tool/tool.h"

namespace margin {

inline constexpr console::ToolName Lpindent{"lpindent", "LPINDENT"};

// lpindent from start to end: the screen, the margin, the command to the printer.
// A fatal error or a break is reported here, once the printer has been closed.
console::ToolOutcome runLpindent(console::TextConsole& screen);

}  // namespace margin
