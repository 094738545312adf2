#pragma once

#include "tool/tool.h"

namespace margin {

// lpindent from start to end: the screen, the margin, the command to the printer.
// A fatal error or a break is reported here, once the printer has been closed.
console::ExitStatus runLpindent(console::TextConsole& screen);

}  // namespace margin
