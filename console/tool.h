// The life of a tool: its start, the console it uses, and the one way it ends.
#pragma once

#include <string_view>

#include "console/text_console.h"

namespace console {

enum ExitStatus : int {
    Regular = 0,
    // After a fatal error report: a failure must not look like success to a caller.
    Failed = 1,
    // After a break by the user, as for any program the user stopped.
    Broken = 130,
};

// Takes over the terminal for the tool; `moduleName` (8 characters) names the tool
// in the fatal error report.
void startTool(std::string_view moduleName);
TextConsole& textConsole();
std::string_view moduleName();

// Registers what must be closed on every way out (record files, the printer).
void atToolEnd(void (*closer)());
// Registers what must be done on a fatal error before its report is written
// (putting back a file that was being rewritten).
void atFatalError(void (*undo)());
void runFatalErrorHooks();
// Closes what is open, hands the terminal back and exits.
[[noreturn]] void endTool(int status);

}  // namespace console
