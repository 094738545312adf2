#include "margin/line_input.h"

#include <algorithm>
#include <array>

#include "margin/fault_sites.h"
#include "tool/fatal_error.h"

namespace margin {

enum class EditKey : int {
    Type,  // taken into the line
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    EraseToEnd,
    EraseLine,
    ToggleInsert,
    Tab,
    Rest,     // Ctrl+J: back to overwrite mode, nothing else
    Nothing,  // Ctrl+T
    Break,
    Beep,
    Ignore,
};

namespace {

using console::ErrorNumber;
using console::TextConsole;

// Codes 0 to 31 as keys: a control key acts as the named key of its code.
constexpr std::array<EditKey, 32> ControlKeys = {
    EditKey::Ignore,    EditKey::Type,       EditKey::WordLeft,     EditKey::Break,      // 0-3
    EditKey::Type,      EditKey::EraseToEnd, EditKey::WordRight,    EditKey::Beep,       // 4-7
    EditKey::Backspace, EditKey::Tab,        EditKey::Rest,         EditKey::Home,       // 8-11
    EditKey::Beep,      EditKey::Enter,      EditKey::End,          EditKey::Type,       // 12-15
    EditKey::Type,      EditKey::Type,       EditKey::ToggleInsert, EditKey::Type,       // 16-19
    EditKey::Nothing,   EditKey::EraseLine,  EditKey::Type,         EditKey::Type,       // 20-23
    EditKey::Type,      EditKey::Type,       EditKey::Type,         EditKey::EraseLine,  // 24-27
    EditKey::Right,     EditKey::Left,       EditKey::Beep,         EditKey::Beep,       // 28-31
};

struct ExtendedKey {
    unsigned char first;
    unsigned char last;
    EditKey key;
};

// Keys without a character code, by scan code; every other one is ignored.
// clang-format off
constexpr std::array<ExtendedKey, 24> ExtendedKeys = {{
    {0, 0, EditKey::Break},          // Ctrl+Break
    {83, 83, EditKey::Delete},
    {75, 75, EditKey::Left},
    {77, 77, EditKey::Right},
    {71, 71, EditKey::Home},
    {79, 79, EditKey::End},
    {115, 115, EditKey::WordLeft},   // Ctrl+Left
    {116, 116, EditKey::WordRight},  // Ctrl+Right
    {117, 117, EditKey::EraseToEnd}, // Ctrl+End
    {82, 82, EditKey::ToggleInsert}, // Ins
    {72, 72, EditKey::Beep},         // Up
    {80, 80, EditKey::Beep},         // Down
    {73, 73, EditKey::Beep},         // PgUp
    {81, 81, EditKey::Beep},         // PgDn
    {119, 119, EditKey::Beep},       // Ctrl+Home
    {118, 118, EditKey::Beep},       // Ctrl+PgDn
    {15, 15, EditKey::Beep},         // Shift+Tab
    {3, 3, EditKey::Beep},           // Ctrl+2
    {114, 114, EditKey::Beep},       // Ctrl+PrtSc
    {16, 25, EditKey::Beep},         // Alt with a letter: Q to P
    {30, 38, EditKey::Beep},         //   A to L
    {44, 50, EditKey::Beep},         //   Z to M
    {84, 113, EditKey::Beep},        // Shift, Ctrl or Alt with F1 to F10
    {135, 140, EditKey::Beep},       // Shift, Ctrl or Alt with F11 or F12
}};
// clang-format on

bool returnsToOverwrite(EditKey key) {
    switch (key) {
        case EditKey::Enter:
        case EditKey::EraseLine:
        case EditKey::EraseToEnd:
        case EditKey::Home:
        case EditKey::End:
        case EditKey::Left:
        case EditKey::Right:
        case EditKey::WordLeft:
        case EditKey::WordRight:
        case EditKey::Rest: return true;
        default: return false;
    }
}

bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

LineEditor::Outcome LineEditor::press(std::string_view key) {
    if (key.size() == 2 && key[0] == '\0') return pressExtended(static_cast<unsigned char>(key[1]));
    if (key.size() == 1) return pressCharacter(static_cast<unsigned char>(key[0]));
    return Outcome::Ignored;
}

LineEditor::Outcome LineEditor::pressCharacter(unsigned char code) {
    return apply(code < ControlKeys.size() ? ControlKeys[code] : EditKey::Type,
                 static_cast<char>(code));
}

LineEditor::Outcome LineEditor::pressExtended(unsigned char scanCode) {
    for (const ExtendedKey& entry : ExtendedKeys) {
        if (scanCode >= entry.first && scanCode <= entry.last) return apply(entry.key, '\0');
    }
    return Outcome::Ignored;
}

LineEditor::Outcome LineEditor::apply(EditKey key, char typed) {
    if (returnsToOverwrite(key)) insertMode_ = false;
    switch (key) {
        case EditKey::Type: return type(typed);
        case EditKey::Enter: return Outcome::Done;
        case EditKey::Backspace: return backspace();
        case EditKey::Delete: return deleteUnderCursor();
        case EditKey::Left: return moveTo(cursor_ == 0 ? 0 : cursor_ - 1);
        case EditKey::Right: return cursor_ < line_.size() ? moveTo(cursor_ + 1) : type(' ');
        case EditKey::Home: return moveTo(0);
        case EditKey::End: return moveTo(line_.size());
        case EditKey::WordLeft: return moveTo(previousWordStart());
        case EditKey::WordRight: return moveTo(nextWordStart());
        case EditKey::EraseToEnd: line_.erase(cursor_); return Outcome::Edited;
        case EditKey::EraseLine:
            line_.clear();
            cursor_ = 0;
            return Outcome::Edited;
        case EditKey::ToggleInsert: insertMode_ = !insertMode_; return Outcome::Edited;
        case EditKey::Tab: return typeTab();
        case EditKey::Rest:
        case EditKey::Nothing: return Outcome::Edited;
        case EditKey::Break: return Outcome::Break;
        case EditKey::Beep: return Outcome::Beep;
        case EditKey::Ignore: break;
    }
    return Outcome::Ignored;
}

LineEditor::Outcome LineEditor::type(char character) {
    const bool extends = insertMode_ || cursor_ == line_.size();
    if (extends && line_.size() >= LongestLine) return Outcome::Beep;
    if (extends) {
        line_.insert(cursor_, 1, character);
    } else {
        line_[cursor_] = character;
    }
    ++cursor_;
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::typeTab() {
    for (std::size_t blanks = 8 - cursor_ % 8; blanks > 0; --blanks) {
        if (type(' ') == Outcome::Beep) return Outcome::Beep;
    }
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::backspace() {
    if (line_.empty()) return Outcome::Edited;
    if (cursor_ == 0) return deleteUnderCursor();
    line_.erase(--cursor_, 1);
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::deleteUnderCursor() {
    if (cursor_ < line_.size()) line_.erase(cursor_, 1);
    return Outcome::Edited;
}

LineEditor::Outcome LineEditor::moveTo(std::size_t position) {
    cursor_ = std::min(position, line_.size());
    return Outcome::Edited;
}

std::size_t LineEditor::previousWordStart() const {
    std::size_t at = cursor_;
    while (at > 0 && !isWordCharacter(line_[at - 1])) --at;
    while (at > 0 && isWordCharacter(line_[at - 1])) --at;
    return at;
}

std::size_t LineEditor::nextWordStart() const {
    std::size_t at = cursor_;
    while (at < line_.size() && isWordCharacter(line_[at])) ++at;
    while (at < line_.size() && !isWordCharacter(line_[at])) ++at;
    return at;
}

std::optional<std::string> parseAnswer(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos) return std::string(line.substr(at + 1));
        for (std::size_t rest = close + 1; rest < line.size(); ++rest) {
            if (!isBlank(line[rest])) return std::nullopt;
        }
        return std::string(line.substr(at + 1, close - at - 1));
    }
    std::string_view text = line.substr(at);
    if (text.find(',') != std::string_view::npos) return std::nullopt;  // one value only
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);  // a trailing tab stays
    return std::string(text);
}

namespace {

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

// Edits one line; the cursor is left at column 1 of the row after it.
std::string editLine(TextConsole& screen) {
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
        const LineEditor::Outcome outcome = input.event == console::InputEvent::Break
                                                ? LineEditor::Outcome::Break
                                                : editor.press(input.text);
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
    for (;;) {
        screen.writeText(prompt);
        if (std::optional<std::string> value = parseAnswer(editLine(screen))) return *value;
        screen.writeLine("");
        screen.writeLine("Redo from start");
    }
}

}  // namespace margin
