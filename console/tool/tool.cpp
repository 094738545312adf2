#include "tool/tool.h"

namespace console {

int runTool(ExitStatus (*flow)(TextConsole& screen)) {
    TerminalSession session;
    TextConsole screen(session);
    const ExitStatus status = flow(screen);
    screen.handBack();
    return static_cast<int>(status);
}

}  // namespace console
