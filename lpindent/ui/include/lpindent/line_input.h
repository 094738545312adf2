// Prompted line input: a prompt, one line typed and edited on the console, its value.
#pragma once

#include <string>
#include <string_view>

#include "terminal/text_console.h"

namespace lpindent {

// Writes the prompt at the cursor, lets the user edit one line and returns its
// value; a line that does not pass gets "Redo from start" and the prompt again.
// Ctrl+C or Ctrl+Break throws a console::BreakRequest with the cursor at the end
// of the typed line; redirected input that ends early, a fatal error. From
// redirected input, `endedAtCarriageReturn`, where given, says whether the line
// ended at a CR, whose LF, if one follows, has not been read.
std::string readLine(console::TextConsole& textConsole, std::string_view prompt,
                     bool* endedAtCarriageReturn = nullptr);

}  // namespace lpindent
