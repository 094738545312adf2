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
    std::vector<void (*)()> closers;
};

std::unique_ptr<Tool>& tool() {
    static std::unique_ptr<Tool> instance;
    return instance;
}

}  // namespace

void startTool(std::string_view moduleName) {
    tool() = std::make_unique<Tool>();
    tool()->moduleName = moduleName;
}

TextConsole& textConsole() { return tool()->console; }

std::string_view moduleName() { return tool() ? tool()->moduleName : std::string_view(); }

void atToolEnd(void (*closer)()) { tool()->closers.push_back(closer); }

void endTool(int status) {
    if (tool()) {
        for (auto it = tool()->closers.rbegin(); it != tool()->closers.rend(); ++it) (*it)();
        tool()->closers.clear();
        tool()->console.handBack();
        tool().reset();
    }
    std::exit(status);
}

}  // namespace console
