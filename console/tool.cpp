#include "console/tool.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace console {
namespace {

struct Tool {
    std::string moduleName;
    TerminalSession session;
    TextConsole console{session};
};

std::unique_ptr<Tool>& tool() {
    static std::unique_ptr<Tool> instance;
    return instance;
}

// What must be closed on every way out; kept apart from the tool so that the
// parts can register before (or without) a tool start.
std::vector<void (*)()>& closers() {
    static std::vector<void (*)()> instance;
    return instance;
}

std::vector<void (*)()>& fatalErrorHooks() {
    static std::vector<void (*)()> instance;
    return instance;
}

}  // namespace

void atFatalError(void (*undo)()) { fatalErrorHooks().push_back(undo); }

void runFatalErrorHooks() {
    // Taken out first: a hook that fails fatally itself must not run again.
    std::vector<void (*)()> hooks;
    hooks.swap(fatalErrorHooks());
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

void startTool(std::string_view moduleName) {
    tool() = std::make_unique<Tool>();
    tool()->moduleName = moduleName;
}

TextConsole& textConsole() { return tool()->console; }

std::string_view moduleName() { return tool() ? tool()->moduleName : std::string_view(); }

void atToolEnd(void (*closer)()) { closers().push_back(closer); }

void endTool(int status) {
    for (auto it = closers().rbegin(); it != closers().rend(); ++it) (*it)();
    closers().clear();
    if (tool()) {
        tool()->console.handBack();
        tool().reset();
    }
    std::exit(status);
}

}  // namespace console
