#include "upgrader/flow.h"

#include <chrono>
#include <string>

#include "errors/fatal_error.h"
#include "upgrader/data_directory.h"
#include "upgrader/fault_sites.h"
#include "upgrader/run.h"
#include "upgrader/screens.h"
#include "upgrader/settings.h"

namespace upgrader {
namespace {

// Long enough to read the completion screen, short enough not to be waited for.
constexpr auto CompletionPause = std::chrono::milliseconds(1000);

enum class Answer { Yes, No, InputEnded, Interrupted };

constexpr std::string_view StatusText = "CONVERTING FILE NUMBER: ";
constexpr int StatusRow = 25;

// The status line on row 25: the number of the entry file being converted.
class StatusLine : public Progress {
public:
    explicit StatusLine(console::TextConsole& textConsole) : textConsole_(textConsole) {}
    void convertingFile(int entryFileNumber) override {
        textConsole_.setColors(highlightForeground);
        textConsole_.moveCursor(StatusRow, 1, true);
        textConsole_.writeText(StatusText);
        // The number as the console shows numbers: a blank where a sign would stand.
        std::string number(1, ' ');
        number.append(std::to_string(entryFileNumber)).push_back(' ');
        textConsole_.writeText(number);
        textConsole_.setColors(colorSettings.foreground);
        // On the terminal before the file's work, however long that takes: a
        // few bytes a file.
        textConsole_.flush();
    }

private:
    console::TextConsole& textConsole_;
};

// The keys of a terminal's line mode: Ctrl+C interrupts, Ctrl+Z stops the job.
constexpr char Interrupt = '\x03';
constexpr char Stop = '\x1a';

// Keys typed before the question count; every key but the answers, and those
// that interrupt or stop the program, is dropped.
Answer awaitAnswer(console::TextConsole& textConsole) {
    for (;;) {
        const console::KeyInput input = textConsole.waitKey();
        if (input.event == console::InputEvent::EndOfInput) return Answer::InputEnded;
        if (input.event == console::InputEvent::Break) return Answer::Interrupted;
        if (input.event != console::InputEvent::Pressed) continue;
        if (input.key.isCharacter('Y') || input.key.isCharacter('y')) return Answer::Yes;
        if (input.key.isCharacter('N') || input.key.isCharacter('n')) return Answer::No;
        // Only a person at the terminal types these; a redirected input's bytes are data.
        if (!textConsole.keyboardIsTerminal()) continue;
        if (input.key.isCharacter(Interrupt)) return Answer::Interrupted;
        if (input.key.isCharacter(Stop)) textConsole.suspend();
    }
}

}  // namespace

console::ExitStatus runUpgrader(console::TextConsole& textConsole, const std::string& directoryPath,
                                bool confirmed, const std::optional<std::string>& backup) {
    textConsole.setColors(colorSettings.foreground, colorSettings.background, colorSettings.border);
    if (!confirmed) {
        textConsole.clearScreen();
        drawScreen(textConsole.model(), QuestionScreen);
        textConsole.setColors(colorSettings.foreground);
        textConsole.setCursorVisible(false);
        switch (awaitAnswer(textConsole)) {
            case Answer::InputEnded: return console::ExitStatus::Regular;  // as at the regular end
            case Answer::No: textConsole.clearScreen(); return console::ExitStatus::Regular;
            case Answer::Interrupted: textConsole.clearScreen(); return console::ExitStatus::Broken;
            case Answer::Yes: break;
        }
    }

    textConsole.clearScreen();
    drawScreen(textConsole.model(), ConvertingScreen);
    textConsole.setColors(colorSettings.foreground);
    textConsole.flush();  // shown before the first file is looked at
    {
        DataDirectory directory = DataDirectory::open(directoryPath);
        StatusLine statusLine(textConsole);
        static_cast<void>(
            rewriteDirectory(directory, statusLine, Converting, std::nullopt,
                             RunOptions{NoWait, backup}));  // the same screens either way
    }

    textConsole.clearScreen();
    drawScreen(textConsole.model(), CompletionScreen);
    textConsole.setCursorVisible(false);
    textConsole.pause(CompletionPause);
    textConsole.clearScreen();
    return console::ExitStatus::Regular;
}

}  // namespace upgrader
