#pragma once

namespace margin {

// lpindent from start to end: the screen, the margin, the command to the printer.
[[noreturn]] void runLpindent();

}  // namespace margin
