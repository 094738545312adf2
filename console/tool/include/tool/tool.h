// A tool's run: its terminal taken over, its flow run on the console, every way
// the flow can end turned into its report and exit status, the terminal handed
// back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "errors/fatal_error.h"
#include "terminal/text_console.h"

namespace console {

enum class ExitStatus : int {
    Regular = 0,
    // After a fatal error report: a failure must not look like success to a caller.
    Failed = 1,
    // After a break by the user, as for any program the user stopped.
    Broken = 130,
};

// Who a tool is: the name it is run by, the 8-character module name that its
// fatal error report shows, and the location it reports when memory runs out.
struct ToolName {
    std::string_view command;
    std::string_view module;
    FaultLocation outOfMemory;
    // How the tool is used without a screen, said where the terminal cannot
    // show one.
    std::string_view withoutScreen;
};

// What a tool does on the console, to its regular end. A failure is thrown, as
// a FatalError, or a BreakRequest when the user breaks off; runTool reports it.
using ToolFlow = std::function<ExitStatus(TextConsole& textConsole)>;

// Takes over the terminal, runs `flow` on the console, and is the one place where
// the ways a flow can end are turned into what the user sees:
//   a FatalError: the report at the cursor and, on the console, its key wait;
//     then, once the terminal is handed back, its line on standard error; exit 1.
//   no memory left: the same, as "Out of memory" at the tool's location.
//   a BreakRequest: "*Break*" at the cursor and the same key wait; exit 130.
//   anything else: the terminal handed back, then "internal error" and what is
//     known of it on standard error; exit 1.
// On a terminal it cannot draw on, the tool only says so on standard error.
// Returns the exit status for main.
int runTool(const ToolName& tool, const ToolFlow& flow);

// A tool's work that uses no terminal (an option that only prints): `command`,
// given the name the tool is run by, puts its answer in `answer` and returns
// the exit status; the answer is written as writeAnswer writes it. The same
// last catcher, on standard error.
using ToolCommand = std::function<int(std::string_view name, std::string& answer)>;
int runCommand(const ToolName& tool, const ToolCommand& command);

}  // namespace console
