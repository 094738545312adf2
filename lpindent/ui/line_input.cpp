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
    explicit LineView(TextConsole& textConsole) : textConsole_(textConsole) {
        start_ = cursorCell();
    }

    // Writes the line from its start and blanks what a longer line left; the
    // cursor is left right after the line. The line runs on across the row's
    // end, as typed characters do.
    void redraw(const std::string& line) {
        moveToCell(start_);
        textConsole_.model().writeRunningOn(line);
        textConsole_.model().writeRunningOn(
            std::string(shown_ > line.size() ? shown_ - line.size() : 0, ' '));
        const std::size_t written = std::max(line.size(), shown_);
        start_ = cursorCell() - static_cast<int>(written);  // the screen may have scrolled
        if (written > line.size()) moveToCell(start_ + static_cast<int>(line.size()));
        shown_ = line.size();
    }
    void placeCursor(std::size_t index) { moveToCell(start_ + static_cast<int>(index)); }

private:
    int cursorCell() const {
        const console::Cursor& cursor = textConsole_.model().cursor();
        return (cursor.row - 1) * console::ScreenColumns + cursor.column - 1 +
               (cursor.pastRowEnd ? 1 : 0);
    }
    void moveToCell(int cell) {
        cell = std::clamp(cell, 0, console::ScreenRows * console::ScreenColumns - 1);
        textConsole_.moveCursor(cell / console::ScreenColumns + 1,
                                cell % console::ScreenColumns + 1);
    }

    TextConsole& textConsole_;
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
std::string editLine(TextConsole& textConsole, bool& afterCarriageReturn) {
    const bool wasVisible = textConsole.model().cursor().visible;
    LineEditor editor;
    LineView view(textConsole);
    for (;;) {
        textConsole.setCursorShape(editor.insertMode() ? console::CursorShape::HalfBlock
                                                       : console::CursorShape::Underline);
        view.placeCursor(editor.cursor());
        textConsole.setCursorVisible(true);
        const console::KeyInput input = textConsole.waitKey();
        if (input.event == console::InputEvent::EndOfInput) {
            fail(ErrorNumber::InputPastEndOfFile, FaultSite::InputEnded);
        }
        std::optional<console::Key> key = input.key;
        if (!textConsole.keyboardIsTerminal() && input.event == console::InputEvent::Pressed) {
            key = fromRedirectedInput(input.key, afterCarriageReturn);
            if (!key) continue;
        }
        const LineEditor::Effect effect = input.event == console::InputEvent::Break
                                              ? LineEditor::Effect::Break
                                              : editor.press(*key);
        if (effect == LineEditor::Effect::Done) break;
        if (effect == LineEditor::Effect::Beep) textConsole.beep();
        // A key that beeps may still have changed the line (Tab at the limit).
        if (effect == LineEditor::Effect::Edited || effect == LineEditor::Effect::Beep) {
            view.redraw(editor.line());
        }
        if (effect == LineEditor::Effect::Break) {
            view.redraw(editor.line());  // the cursor goes to the end of the typed line
            throw console::BreakRequest{};
        }
    }
    view.redraw(editor.line());
    textConsole.writeLine("");
    textConsole.setCursorShape(console::CursorShape::Normal);
    textConsole.setCursorVisible(wasVisible);
    return editor.line();
}

}  // namespace

std::string readLine(TextConsole& textConsole, std::string_view prompt,
                     bool* endedAtCarriageReturn) {
    bool afterCarriageReturn = false;
    for (;;) {
        textConsole.writeText(prompt);
        if (std::optional<std::string> value =
                parseAnswer(editLine(textConsole, afterCarriageReturn))) {
            if (endedAtCarriageReturn != nullptr) *endedAtCarriageReturn = afterCarriageReturn;
            return *value;
        }
        textConsole.writeLine("");
        textConsole.writeLine("Redo from start");
    }
}

}  // namespace lpindent
