#include "tool/tool.h"

#include "system/system.h"
#include "terminal/terminfo.h"

namespace console {

int runTool(std::string_view command, ToolOutcome (*flow)(TextConsole& screen)) {
    ToolOutcome outcome;
    try {
        TerminalSession session;
        TextConsole screen(session);
        outcome = flow(screen);
        screen.handBack();
    } catch (const UnusableTerminal& refused) {
        outcome = {ExitStatus::Failed, std::string(command) + ": " + refused.what() + "\n"};
    }
    // After the hand-back, so that the line stands where the shell goes on.
    sys::writeAll(2, outcome.diagnostic.data(), outcome.diagnostic.size());
    return static_cast<int>(outcome.status);
}

}  // namespace console
