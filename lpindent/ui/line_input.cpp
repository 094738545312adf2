#include "lpindent/line_input.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "errors/fatal_error.h"
#include "lpindent/fault_sites.h"
#include "lpindent/line_editor.h"

namespace lpindent {
namespace {

using console::ErrorNumber;
using console::TextConsole;

// Where the edited line stands on the screen, as a cell count from the top left,
// so that wrapping and scrolling need no special cases.
class LineView {
public:
    explicit LineView(TextConsole& screen) : screen_(screen) { start_ = cursorCell(); }

    // Writes the line from its start and blanks what a longer line left; the
    // cursor is left right after the line. One character a write: a longer text
    // that does not fit the row would start on the next one, and the line must
    // run on across the row's end instead.
    void redraw(const std::string& line) {
        moveToCell(start_);
        for (char c : line) screen_.writeText(std::string_view(&c, 1));
        for (std::size_t n = line.size(); n < shown_; ++n) screen_.writeText(" ");
        const std::size_t written = std::max(line.size(), shown_);
        start_ = cursorCell() - static_cast<int>(written);  // the screen may have scrolled
        if (written > line.size()) moveToCell(start_ + static_cast<int>(line.size()));
        shown_ = line.size();
    }
    void placeCursor(std::size_t index) { moveToCell(start_ + static_cast<int>(index)); }

private:
    int cursorCell() const {
        const console::Cursor& cursor = screen_.screen().cursor();
        return (cursor.row - 1) * console::ScreenColumns + cursor.column - 1 +
               (cursor.pastRowEnd ? 1 : 0);
    }
    void moveToCell(int cell) {
        cell = std::clamp(cell, 0, console::ScreenRows * console::ScreenColumns - 1);
        screen_.moveCursor(cell / console::ScreenColumns + 1, cell % console::ScreenColumns + 1);
    }

    TextConsole& screen_;
    int start_ = 0;
    std::size_t shown_ = 0;
};

constexpr std::uint8_t CarriageReturn = '\r';
constexpr std::uint8_t LineFeed = '\n';

// From a pipe or a file a line ends as lines end there: at LF as at CR, and a
// CR LF once. `afterCarriageReturn` carries that over from one line to the next.
std::optional<console::Key> fromRedirectedInput(console::Key key, bool& afterCarriageReturn) {
    const bool lineFeed = key.isCharacter(LineFeed);
    const bool secondOfPair = lineFeed && afterCarriageReturn;
    afterCarriageReturn = key.isCharacter(CarriageReturn);
    if (secondOfPair) return std::nullopt;
    return lineFeed ? console::Key::typed(CarriageReturn) : key;
}

// Edits one line; the cursor is left at column 1 of the row after it.
std::string editLine(TextConsole& screen, bool& afterCarriageReturn) {
    const bool wasVisible = screen.screen().cursor().visible;
    LineEditor editor;
    LineView view(screen);
    for (;;) {
        screen.setCursorShape(editor.insertMode() ? console::CursorShape::HalfBlock
                                                  : console::CursorShape::Underline);
        view.placeCursor(editor.cursor());
        screen.setCursorVisible(true);
        const console::KeyInput input = screen.waitKey();
        if (input.event == console::InputEvent::EndOfInput) {
            fail(ErrorNumber::InputPastEndOfFile, FaultSite::InputEnded);
        }
        std::optional<console::Key> key = input.key;
        if (!screen.keyboardIsTerminal() && input.event == console::InputEvent::Pressed) {
            key = fromRedirectedInput(input.key, afterCarriageReturn);
            if (!key) continue;
        }
        const LineEditor::Outcome outcome = input.event == console::InputEvent::Break
                                                ? LineEditor::Outcome::Break
                                                : editor.press(*key);
        if (outcome == LineEditor::Outcome::Done) break;
        if (outcome == LineEditor::Outcome::Beep) screen.beep();
        // A key that beeps may still have changed the line (Tab at the limit).
        if (outcome == LineEditor::Outcome::Edited || outcome == LineEditor::Outcome::Beep) {
            view.redraw(editor.line());
        }
        if (outcome == LineEditor::Outcome::Break) {
            view.redraw(editor.line());  // the cursor goes to the end of the typed line
            throw console::BreakRequest{};
        }
    }
    view.redraw(editor.line());
    screen.writeLine("");
    screen.setCursorShape(console::CursorShape::Normal);
    screen.setCursorVisible(wasVisible);
    return editor.line();
}

}  // namespace

std::string readLine(TextConsole& screen, std::string_view prompt) {
    bool afterCarriageReturn = false;
    for (;;) {
        screen.writeText(prompt);
        if (std::optional<std::string> value = parseAnswer(editLine(screen, afterCarriageReturn)))
            return *value;
        screen.writeLine("");
        screen.writeLine("Redo from start");
    }
}

}  // namespace lpindent
