/*
 * Turns decoded console keys into edits of one line held in memory, then reads the single value
 * out of a finished line. A key goes from press through a table of control codes or of named keys
 * to an EditKey, and apply carries that out on the shared line, cursor and insert mode. The
 * returned Effect tells the caller what happened, since nothing here draws or beeps. Throughout,
 * the cursor stays between 0 and the line's size, and the line never grows past LongestLine.
 * parseAnswer keeps no state and works on any text, not just an editor's line.
 */
#include "lpindent/line_editor.h"

#include <algorithm>
#include <array>

namespace lpindent {

// The header declares this enum without its values, so the underlying type must stay int in both
// places. Both key tables map to these values, and apply gives each its effect.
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
    // Unlike Ignore, this reports Edited although the line stays as it was; unlike Rest, it also
    // keeps insert mode.
    Nothing,  // Ctrl+T
    Break,
    Beep,
    Ignore,
};

namespace {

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

using console::KeyModifier;
using console::KeyName;

struct NamedKey {
    KeyName name;
    KeyModifier modifier;
    EditKey key;
};

// Keys without a character code; with Shift, the editing and movement keys act as
// themselves. Function keys with a modifier beep, alone they are ignored; every
// other key is ignored.
// clang-format off
constexpr std::array<NamedKey, 16> NamedKeys = {{
    {KeyName::Delete, KeyModifier::None, EditKey::Delete},
    {KeyName::Left, KeyModifier::None, EditKey::Left},
    {KeyName::Right, KeyModifier::None, EditKey::Right},
    {KeyName::Home, KeyModifier::None, EditKey::Home},
    {KeyName::End, KeyModifier::None, EditKey::End},
    {KeyName::Left, KeyModifier::Ctrl, EditKey::WordLeft},
    {KeyName::Right, KeyModifier::Ctrl, EditKey::WordRight},
    {KeyName::End, KeyModifier::Ctrl, EditKey::EraseToEnd},
    {KeyName::Insert, KeyModifier::None, EditKey::ToggleInsert},
    {KeyName::Up, KeyModifier::None, EditKey::Beep},
    {KeyName::Down, KeyModifier::None, EditKey::Beep},
    {KeyName::PageUp, KeyModifier::None, EditKey::Beep},
    {KeyName::PageDown, KeyModifier::None, EditKey::Beep},
    {KeyName::Home, KeyModifier::Ctrl, EditKey::Beep},
    {KeyName::PageDown, KeyModifier::Ctrl, EditKey::Beep},
    {KeyName::ShiftTab, KeyModifier::None, EditKey::Beep},
}};
// clang-format on

bool isFunctionKey(KeyName name) { return name >= KeyName::F1 && name <= KeyName::F12; }

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Typing, Tab, Backspace and Delete are absent here, so insert mode lasts through them and ends at
// the first movement or erasing key.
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

// ASCII letters and digits only: punctuation and codes above 127 separate words for the word
// movements.
bool isWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

LineEditor::Effect LineEditor::press(const console::Key& key) {
    if (key.name != KeyName::Character) return pressNamed(key);
    if (key.modifier == KeyModifier::None) return pressCharacter(key.character);
    // Alt with a letter, and Ctrl+2: keys the line has no use for.
    const bool beeps = (key.modifier == KeyModifier::Alt && isLetter(key.character)) ||
                       (key.modifier == KeyModifier::Ctrl && key.character == '2');
    return beeps ? apply(EditKey::Beep, '\0') : Effect::Ignored;
}

// Codes below 32 go through the table, all others are typed. Code 21 becomes EraseLine, while code
// 1 maps to Type and enters the line as a raw control character.
LineEditor::Effect LineEditor::pressCharacter(std::uint8_t code) {
    return apply(code < ControlKeys.size() ? ControlKeys[code] : EditKey::Type,
                 static_cast<char>(code));
}

LineEditor::Effect LineEditor::pressNamed(const console::Key& key) {
    if (isFunctionKey(key.name)) {
        return key.modifier == KeyModifier::None ? Effect::Ignored : apply(EditKey::Beep, '\0');
    }
    // Folding Shift into None lets one table row serve both, so Shift+Up beeps just as Up does.
    // Alt is not folded; with no row for it, Alt+Left is ignored.
    const KeyModifier modifier =
        key.modifier == KeyModifier::Shift ? KeyModifier::None : key.modifier;
    for (const NamedKey& entry : NamedKeys) {
        if (entry.name == key.name && entry.modifier == modifier) return apply(entry.key, '\0');
    }
    return Effect::Ignored;
}

LineEditor::Effect LineEditor::apply(EditKey key, char typed) {
    if (returnsToOverwrite(key)) insertMode_ = false;
    switch (key) {
        case EditKey::Type: return type(typed);
        // The line is left whole, for the caller to read through line() once it sees Done.
        case EditKey::Enter: return Effect::Done;
        case EditKey::Backspace: return backspace();
        case EditKey::Delete: return deleteUnderCursor();
        case EditKey::Left: return moveTo(cursor_ == 0 ? 0 : cursor_ - 1);
        // At the end of the line, Right types a blank and so lengthens the line, or beeps when it
        // is full.
        case EditKey::Right: return cursor_ < line_.size() ? moveTo(cursor_ + 1) : type(' ');
        case EditKey::Home: return moveTo(0);
        case EditKey::End: return moveTo(line_.size());
        case EditKey::WordLeft: return moveTo(previousWordStart());
        case EditKey::WordRight: return moveTo(nextWordStart());
        case EditKey::EraseToEnd: line_.erase(cursor_); return Effect::Edited;
        case EditKey::EraseLine:
            line_.clear();
            cursor_ = 0;
            return Effect::Edited;
        case EditKey::ToggleInsert: insertMode_ = !insertMode_; return Effect::Edited;
        case EditKey::Tab: return typeTab();
        case EditKey::Rest:
        case EditKey::Nothing: return Effect::Edited;
        case EditKey::Break: return Effect::Break;
        case EditKey::Beep: return Effect::Beep;
        case EditKey::Ignore: break;
    }
    return Effect::Ignored;
}

// Only growth is limited. With 255 characters and the cursor at 10, overwrite mode still replaces
// a character and moves to 11, while insert mode beeps and changes nothing.
LineEditor::Effect LineEditor::type(char character) {
    const bool extends = insertMode_ || cursor_ == line_.size();
    if (extends && line_.size() >= LongestLine) return Effect::Beep;
    if (extends) {
        line_.insert(cursor_, 1, character);
    } else {
        line_[cursor_] = character;
    }
    ++cursor_;
    return Effect::Edited;
}

LineEditor::Effect LineEditor::typeTab() {
    // Blanks up to the next multiple of 8: three from cursor 5, eight from cursor 8. In overwrite
    // mode they replace what stands there.
    for (std::size_t blanks = 8 - cursor_ % 8; blanks > 0; --blanks) {
        // Blanks typed before the beep stay. From cursor 250 of a full line in overwrite mode,
        // five go in and the sixth beeps at 255.
        if (type(' ') == Effect::Beep) return Effect::Beep;
    }
    return Effect::Edited;
}

LineEditor::Effect LineEditor::backspace() {
    if (line_.empty()) return Effect::Edited;
    // With nothing to the left, Backspace removes the character under the cursor instead.
    if (cursor_ == 0) return deleteUnderCursor();
    line_.erase(--cursor_, 1);
    return Effect::Edited;
}

LineEditor::Effect LineEditor::deleteUnderCursor() {
    if (cursor_ < line_.size()) line_.erase(cursor_, 1);
    return Effect::Edited;
}

LineEditor::Effect LineEditor::moveTo(std::size_t position) {
    cursor_ = std::min(position, line_.size());
    return Effect::Edited;
}

// Skips separators leftwards, then the word itself: in "ab, cd" the cursor goes from 6 to 4, then
// from 4 to 0.
std::size_t LineEditor::previousWordStart() const {
    std::size_t at = cursor_;
    while (at > 0 && !isWordCharacter(line_[at - 1])) --at;
    while (at > 0 && isWordCharacter(line_[at - 1])) --at;
    return at;
}

// Leaves the current word, then skips separators: in "ab, cd" from 0 to 4, then to 6, the line's
// end, as no word follows.
std::size_t LineEditor::nextWordStart() const {
    std::size_t at = cursor_;
    while (at < line_.size() && isWordCharacter(line_[at])) ++at;
    while (at < line_.size() && !isWordCharacter(line_[at])) ++at;
    return at;
}

// An empty or blank line passes and gives an empty string; nothing is returned only for a line
// that is refused.
std::optional<std::string> parseAnswer(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at < line.size() && line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        // Without a closing quote, the rest of the line is the value, commas and trailing blanks
        // included.
        if (close == std::string_view::npos) return std::string(line.substr(at + 1));
        for (std::size_t rest = close + 1; rest < line.size(); ++rest) {
            // Only blanks may follow the closing quote, so a second value or another quote refuses
            // the line.
            if (!isBlank(line[rest])) return std::nullopt;
        }
        // Both quotes are left out: for a blank followed by "a,b" in quotes, at is 1 and close is
        // 5, giving the 3 characters from position 2.
        return std::string(line.substr(at + 1, close - at - 1));
    }
    std::string_view text = line.substr(at);
    if (text.find(',') != std::string_view::npos) return std::nullopt;  // one value only
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);  // a trailing tab stays
    return std::string(text);
}

}  // namespace lpindent
