/*
 * Ends the tool after a fatal error or a break, with the message shown first. reportFatalError
 * runs the hooks, builds the text and writes it either through the console or straight to standard
 * output; reportBreak writes its short mark without running the hooks. Both finish in
 * endAfterReport, which may wait for a key before it calls endTool with the status.
 */
#include "console/fatal_error.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "console/system.h"
#include "console/tool.h"

namespace console {
namespace {

constexpr std::string_view AnyKeyPrompt = "Hit any key to return to system";
constexpr auto PauseBeforeKeyWait = std::chrono::milliseconds(300);

std::string hexadecimal(std::uint16_t value) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", value);
    return digits;
}

// Steps after the text: close what is open, the key wait on the console, the end.
[[noreturn]] void endAfterReport(int status) {
    TextConsole& screen = textConsole();
    if (screen.keyboardIsTerminal() && screen.standardOutputIsScreen()) {
        screen.writeLine("");
        screen.writeText(AnyKeyPrompt);
        // The pause comes before the discard, so that keys struck during it are dropped too and
        // cannot answer the prompt unseen.
        screen.pause(PauseBeforeKeyWait);
        screen.discardTypeAhead();
        screen.waitInput();
        screen.writeLine("");
    }
    endTool(status);
}

}  // namespace

// Takes a plain int, so a number outside the enumeration still gets a text.
std::string_view fatalMessage(int number) {
    for (const FatalMessage& entry : FatalMessages) {
        if (static_cast<int>(entry.number) == number) return entry.text;
    }
    return "Unprintable error";
}

std::string reportText(int number, std::string_view moduleName, FaultLocation where) {
    std::string text(fatalMessage(number));
    text += " in module ";
    text += moduleName;
    text += " at address ";
    text += hexadecimal(where.segment);
    text += ':';
    text += hexadecimal(where.offset);
    return text;
}

void reportFatalError(ErrorNumber number, FaultLocation where) {
    runFatalErrorHooks();
    const std::string text = reportText(static_cast<int>(number), moduleName(), where);
    TextConsole& screen = textConsole();
    if (screen.standardOutputIsScreen()) {
        // Through the console, so that its picture of the screen stays true.
        screen.writeLine("");
        screen.writeLine(text);
    } else {
        // Redirected output gets the same blank line and text as raw bytes, with CR LF written
        // out.
        const std::string bytes = "\r\n" + text + "\r\n";
        sys::writeAll(1, bytes.data(), bytes.size());
    }
    endAfterReport(ExitStatus::Failed);
}

void reportBreak() {
    TextConsole& screen = textConsole();
    screen.discardTypeAhead();
    screen.writeText("*Break*");
    endAfterReport(ExitStatus::Broken);
}

}  // namespace console
