#include "report.h"

#include <chrono>

#include "system/system.h"

namespace console {
namespace {

constexpr std::string_view AnyKeyPrompt = "Hit any key to return to system";
constexpr auto PauseBeforeKeyWait = std::chrono::milliseconds(300);

// After the text: the key wait, on the console only.
void endAfterReport(TextConsole& textConsole) {
    if (textConsole.keyboardIsTerminal() && textConsole.standardOutputIsScreen()) {
        textConsole.writeLine("");
        textConsole.writeText(AnyKeyPrompt);
        textConsole.pause(PauseBeforeKeyWait);
        textConsole.discardTypeAhead();
        textConsole.waitKey();
        textConsole.writeLine("");
    }
}

}  // namespace

ToolOutcome reportFatalError(TextConsole& textConsole, const ToolName& tool,
                             const FatalError& error) {
    const std::string text = reportText(error, tool.module);
    if (textConsole.standardOutputIsScreen()) {
        // Through the console, so that its picture of the screen stays true.
        textConsole.writeLine("");
        textConsole.writeLine(text);
    } else {
        const std::string bytes = "\r\n" + text + "\r\n";
        // The report is the tool's last word: where it cannot go, the exit status tells.
        static_cast<void>(sys::writeAll(1, bytes.data(), bytes.size()));
    }
    endAfterReport(textConsole);
    return {ExitStatus::Failed, error.diagnostic(tool.command)};
}

ToolOutcome reportBreak(TextConsole& textConsole) {
    constexpr std::string_view Break = "*Break*";
    textConsole.discardTypeAhead();
    if (textConsole.standardOutputIsScreen()) {
        // Right at the cursor, across the row's end where it does not fit.
        textConsole.model().writeRunningOn(Break);
    } else {
        // Where the report goes too, with no line end before it.
        static_cast<void>(sys::writeAll(1, Break.data(), Break.size()));
    }
    endAfterReport(textConsole);
    return {ExitStatus::Broken, ""};
}

}  // namespace console
