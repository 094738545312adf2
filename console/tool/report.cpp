#include "report.h"

#include <chrono>

#include "system/system.h"

namespace console {
namespace {

constexpr std::string_view AnyKeyPrompt = "Hit any key to return to system";
constexpr auto PauseBeforeKeyWait = std::chrono::milliseconds(300);

// After the text: the key wait, on the console only.
void endAfterReport(TextConsole& screen) {
    if (screen.keyboardIsTerminal() && screen.standardOutputIsScreen()) {
        screen.writeLine("");
        screen.writeText(AnyKeyPrompt);
        screen.pause(PauseBeforeKeyWait);
        screen.discardTypeAhead();
        screen.waitKey();
        screen.writeLine("");
    }
}

}  // namespace

ToolOutcome reportFatalError(TextConsole& screen, const ToolName& tool, const FatalError& error) {
    const std::string text = reportText(error, tool.module);
    if (screen.standardOutputIsScreen()) {
        // Through the console, so that its picture of the screen stays true.
        screen.writeLine("");
        screen.writeLine(text);
    } else {
        const std::string bytes = "\r\n" + text + "\r\n";
        // The report is the tool's last word: where it cannot go, the exit status tells.
        static_cast<void>(sys::writeAll(1, bytes.data(), bytes.size()));
    }
    endAfterReport(screen);
    return {ExitStatus::Failed, error.diagnostic(tool.command)};
}

ToolOutcome reportBreak(TextConsole& screen) {
    screen.discardTypeAhead();
    // Right at the cursor, one character a write: the text runs on across the
    // row's end rather than starting a new row when it does not fit.
    for (char c : std::string_view("*Break*")) screen.writeText(std::string_view(&c, 1));
    endAfterReport(screen);
    return {ExitStatus::Broken, ""};
}

}  // namespace console
