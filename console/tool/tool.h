// A tool's run: its terminal taken over, its flow run on the console, the
// terminal handed back, the exit status.
#pragma once

#include "terminal/text_console.h"

namespace console {

enum class ExitStatus : int {
    Regular = 0,
    // After a fatal error report: a failure must not look like success to a caller.
    Failed = 1,
    // After a break by the user, as for any program the user stopped.
    Broken = 130,
};

// Takes over the terminal, runs `flow` on the console and hands the terminal
// back; returns the exit status for main.
int runTool(ExitStatus (*flow)(TextConsole& screen));

}  // namespace console
