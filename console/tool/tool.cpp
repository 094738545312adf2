#include "tool/tool.h"

#include "system/system.h"

namespace console {

int runTool(ToolOutcome (*flow)(TextConsole& screen)) {
    ToolOutcome outcome;
    {
        TerminalSession session;
        TextConsole screen(session);
        outcome = flow(screen);
        screen.handBack();
    }
    // After the hand-back, so that the line stands where the shell goes on.
    sys::writeAll(2, outcome.diagnostic.data(), outcome.diagnostic.size());
    return static_cast<int>(outcome.status);
}

}  // namespace console
