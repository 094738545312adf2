// The fatal error report and the break stop, written on the console.
#pragma once

#include <string>

#include "errors/fatal_error.h"
#include "terminal/text_console.h"
#include "tool/tool.h"

namespace console {

// How a tool's flow ended: its exit status, and a line for standard error.
struct ToolOutcome {
    ExitStatus status = ExitStatus::Regular;
    std::string diagnostic;
};

// Writes the report at the cursor, waits for a key when the console is both input
// and output, and gives the outcome of a failed tool, with its line for standard
// error. Whatever the tool had open is closed by then: its owners went while the
// error unwound.
ToolOutcome reportFatalError(TextConsole& textConsole, const ToolName& tool,
                             const FatalError& error);

// The break stop of line input: "*Break*" at the cursor, then as after a report.
ToolOutcome reportBreak(TextConsole& textConsole);

}  // namespace console
