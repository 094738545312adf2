// A tool for the tests alone: its flow draws on the console, then throws what
// its argument names, so that the one catcher of a tool's run can be seen at
// work on a real terminal.
#include <stdexcept>
#include <string_view>

#include "tool/tool.h"

namespace {

constexpr console::ToolName Thrower{"throwing_tool", "THROWING", {0x7E57, 0x0001}, ""};

std::string_view thrown;

console::ExitStatus drawThenThrow(console::TextConsole& textConsole) {
    textConsole.clearScreen();
    textConsole.moveCursor(10, 10, true);
    textConsole.writeText("ABOUT TO THROW");
    textConsole.flush();
    if (thrown == "out_of_range") throw std::out_of_range("a position past the end");
    if (thrown == "bad_alloc") throw std::bad_alloc();
    if (thrown == "fatal") {
        throw console::FatalError(console::ErrorNumber::DeviceIOError, {0x7E57, 0x0002}, "a file",
                                  "it failed");
    }
    throw 42;  // of no kind anyone knows
}

}  // namespace

int main(int argc, char** argv) {
    thrown = argc > 1 ? argv[1] : "";
    return console::runTool(Thrower, drawThenThrow);
}
