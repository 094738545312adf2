// A tool's run: its terminal taken over, its flow run on the console, the
// terminal handed back, the exit status.
#pragma once

#include <string>
#include <string_view>

#include "terminal/text_console.h"

namespace console {

enum class ExitStatus : int {
    Regular = 0,
    // After a fatal error report: a failure must not look like success to a caller.
    Failed = 1,
    // After a break by the user, as for any program the user stopped.
    Broken = 130,
};

// How a tool's flow ended: its exit status, and a line for standard error.
struct ToolOutcome {
    ExitStatus status = ExitStatus::Regular;
    std::string diagnostic;
};

// Takes over the terminal, runs `flow` on the console, hands the terminal back,
// then writes the flow's diagnostic line to standard error; returns the exit
// status for main. On a terminal it cannot draw on, the tool `command` only says
// so on standard error.
int runTool(std::string_view command, ToolOutcome (*flow)(TextConsole& screen));

}  // namespace console
