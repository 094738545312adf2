// The line editor key by key, and the parsing of the line, without a terminal.
#include "lpindent/line_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using console::Key;
using console::KeyModifier;
using console::KeyName;
using lpindent::LineEditor;
using lpindent::parseAnswer;

Key named(KeyName name, KeyModifier modifier = KeyModifier::None) {
    return Key::named(name, modifier);
}

// Defined above the case table on purpose: objects at namespace scope in one file are initialised
// from top to bottom, and the table copies these keys while it is being built.
const Key Up = named(KeyName::Up), Down = named(KeyName::Down), Left = named(KeyName::Left),
          Right = named(KeyName::Right), Home = named(KeyName::Home), End = named(KeyName::End),
          Ins = named(KeyName::Insert), Del = named(KeyName::Delete),
          CtrlLeft = named(KeyName::Left, KeyModifier::Ctrl),
          CtrlRight = named(KeyName::Right, KeyModifier::Ctrl),
          CtrlEnd = named(KeyName::End, KeyModifier::Ctrl);

// One row of the table: the keys pressed on a new editor, then what must be left at the end. The
// rows are filled by position, so the order of the fields matters, and a row that expects beeps
// has to spell out insertMode too, as in `"ab", 2, false, 17`.
struct EditCase {
    std::string name;
    std::vector<Key> keys;
    std::string line;
    // An offset from 0 that may equal the line's length, when the cursor stands behind the last
    // character: typing "12" leaves 2, and a full line allows 255.
    std::size_t cursor;
    // The mode after the last key, not the one to start in. Ins pressed twice therefore expects
    // false.
    bool insertMode = false;
    // Counts key presses that beep, not characters refused. BeepingKeys types "ab" silently and
    // then presses 17 keys that beep once each.
    int beeps = 0;
};

// Lets GoogleTest show a failing case by its name; without it the parameter would be printed as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const EditCase& c) { return out << c.name; }

// A text typed key by key, or one named key.
struct Part {
    // The constructors are left implicit so that a braced list can mix literals and keys. This one
    // is needed beside the std::string one, since a literal would otherwise take two user-defined
    // conversions to become a Part, and the language allows one. It stops at a zero byte, so
    // IgnoredKeys passes its NUL as std::string(1, '\0').
    Part(const char* typed) : text(typed) {}
    Part(std::string typed) : text(std::move(typed)) {}
    Part(Key named) : key(named) {}
    std::string text;
    // Set for a named key, and then text is empty; unset for typed text. keys() relies on one of
    // the two being absent.
    std::optional<Key> key;
};

// Flattens the parts into single key presses in the order given: {"abc", Home, "X"} becomes five
// keys, a, b, c, Home and X.
std::vector<Key> keys(std::initializer_list<Part> parts) {
    std::vector<Key> all;
    for (const Part& part : parts) {
        if (part.key) all.push_back(*part.key);
        // Control codes in a literal become typed keys as well, so "\x08" stands for one press.
        // The cast keeps codes above 127 positive where char is signed: "\xff" is typed as 255,
        // not -1.
        for (char c : part.text) all.push_back(Key::typed(static_cast<std::uint8_t>(c)));
    }
    return all;
}

// A line at the length limit. One more character is refused with a beep, yet overwriting still
// works. The tab case uses the first 250 characters: the next stop would be 256, so five blanks
// fit, the cursor ends at 255 and the key beeps once. The parentheses matter, as braces would ask
// for a string made of two listed characters.
const std::string Long255(255, 'a');

// clang-format off
const std::vector<EditCase> EditCases = {
    {"Typing", keys({"12"}), "12", 2},
    {"OverwriteReplacesUnderTheCursor", keys({"abc", Home, "X"}), "Xbc", 1},
    {"InsInsertsAtTheCursor", keys({"abc", Home, Ins, "X"}), "Xabc", 1, true},
    {"CtrlRTogglesLikeIns", keys({"abc", Home, "\x12", "X"}), "Xabc", 1, true},
    {"InsTwiceIsOverwriteAgain", keys({"abc", Home, Ins, Ins, "X"}), "Xbc", 1},
    {"BackspaceDeletesBeforeTheCursor", keys({"abc", "\x08"}), "ab", 2},
    {"BackspaceInTheMiddle", keys({"abc", Left, "\x08"}), "ac", 1},
    {"BackspaceAtTheStartDeletesUnderTheCursor", keys({"abc", Home, "\x08"}), "bc", 0},
    {"BackspaceOnAnEmptyLine", keys({"\x08"}), "", 0},
    {"DelDeletesUnderTheCursor", keys({"abc", Home, Del}), "bc", 0},
    {"DelAtTheEndDoesNothing", keys({"abc", Del}), "abc", 3},
    {"LeftStopsAtTheStart", keys({"ab", Left, Left, Left}), "ab", 0},
    {"RightAtTheEndTypesABlank", keys({"ab", Right}), "ab ", 3},
    {"RightInsideMoves", keys({"ab", Home, Right}), "ab", 1},
    {"ControlCodesOfLeftAndRight", keys({"abc", "\x1d", "\x1d", "\x1c"}), "abc", 2},
    {"HomeAndEnd", keys({"abc", Home, "X", End, "Y"}), "XbcY", 4},
    {"CtrlKAndCtrlN", keys({"abc", "\x0b", "X", "\x0e", "Y"}), "XbcY", 4},
    {"CtrlLeftGoesToTheStartOfTheWordBefore", keys({"one two  three", CtrlLeft}), "one two  three", 9},
    {"CtrlLeftTwice", keys({"one two  three", CtrlLeft, CtrlLeft}), "one two  three", 4},
    {"CtrlLeftPastTheFirstWord", keys({"  one", CtrlLeft, CtrlLeft}), "  one", 0},
    {"CtrlBIsCtrlLeft", keys({"one two", "\x02"}), "one two", 4},
    {"CtrlRightGoesToTheNextWord", keys({"one two", Home, CtrlRight}), "one two", 4},
    {"CtrlRightAtTheLastWordGoesToTheEnd", keys({"one two", Home, CtrlRight, CtrlRight}), "one two", 7},
    {"CtrlFIsCtrlRight", keys({"a-b", Home, "\x06"}), "a-b", 2},
    {"WordsAreLettersAndDigits", keys({"x1.y2", Home, CtrlRight}), "x1.y2", 3},
    {"CtrlEndDeletesToTheEnd", keys({"abcdef", Home, Right, Right, CtrlEnd}), "ab", 2},
    {"CtrlEIsCtrlEnd", keys({"abcdef", Home, "\x05"}), "", 0},
    {"EscDeletesTheLine", keys({"abc", Left, "\x1b"}), "", 0},
    {"CtrlUIsEsc", keys({"abc", "\x15"}), "", 0},
    {"TabToTheNextStop", keys({"ab", "\t"}), "ab      ", 8},
    {"TabAtAStopTypesEight", keys({"abcdefgh", "\t"}), "abcdefgh        ", 16},
    {"TabStopsCountFromTheLineStart", keys({"abcdefghij", Home, Right, "\t"}), "a       ij", 8},
    {"TabInInsertModeInserts", keys({"ab", Home, Ins, "\t"}), "        ab", 8, true},
    {"CtrlJChangesNothing", keys({"ab", "\n"}), "ab", 2},
    {"CtrlTChangesNothing", keys({"ab", "\x14"}), "ab", 2},
    {"ControlCharactersAreTaken",
     keys({"\x01", "\x04", "\x0f", "\x10", "\x11", "\x13", "\x16", "\x17", "\x18", "\x19", "\x1a"}),
     "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a", 11},
    {"CtrlBackspaceAndHighCodesAreTaken", keys({"\x7f", "\x82", "\xff"}), "\x7f\x82\xff", 3},
    // Mode rules: these switch back to overwrite before they act...
    {"LeftEndsInsertMode", keys({"ab", Ins, Left}), "ab", 1},
    {"RightEndsInsertMode", keys({"ab", Home, Ins, Right}), "ab", 1},
    {"HomeEndsInsertMode", keys({"ab", Ins, Home}), "ab", 0},
    {"EndEndsInsertMode", keys({"ab", Home, Ins, End}), "ab", 2},
    {"CtrlLeftEndsInsertMode", keys({"ab", Ins, CtrlLeft}), "ab", 0},
    {"CtrlRightEndsInsertMode", keys({"ab", Home, Ins, CtrlRight}), "ab", 2},
    {"CtrlEndEndsInsertMode", keys({"ab", Home, Ins, CtrlEnd}), "", 0},
    {"EscEndsInsertMode", keys({"ab", Ins, "\x1b"}), "", 0},
    {"CtrlJEndsInsertMode", keys({"ab", Ins, "\n"}), "ab", 2},
    // ...and these leave the mode as it is.
    {"TypingKeepsInsertMode", keys({"ab", Ins, "c"}), "abc", 3, true},
    {"BackspaceKeepsInsertMode", keys({"ab", Ins, "\x08"}), "a", 1, true},
    {"DelKeepsInsertMode", keys({"ab", Home, Ins, Del}), "b", 0, true},
    {"CtrlTKeepsInsertMode", keys({"ab", Ins, "\x14"}), "ab", 2, true},
    {"BeepingKeys",
     keys({"ab", Up, Down, named(KeyName::PageUp), named(KeyName::PageDown),
           named(KeyName::Home, KeyModifier::Ctrl), named(KeyName::PageDown, KeyModifier::Ctrl),
           named(KeyName::ShiftTab), Key::typed('2', KeyModifier::Ctrl), "\x07", "\x0c",
           "\x1e", "\x1f", Key::typed('q', KeyModifier::Alt), Key::typed('M', KeyModifier::Alt),
           named(KeyName::F1, KeyModifier::Shift), named(KeyName::F10, KeyModifier::Alt),
           named(KeyName::F12, KeyModifier::Ctrl)}),
     "ab", 2, false, 17},
    // With Shift, the editing and movement keys act as themselves.
    {"ShiftWithMovementKeys",
     keys({"abc", named(KeyName::Home, KeyModifier::Shift), named(KeyName::Right, KeyModifier::Shift),
           named(KeyName::Delete, KeyModifier::Shift), named(KeyName::Up, KeyModifier::Shift)}),
     "ac", 1, false, 1},
    {"BeepingKeepsInsertMode", keys({"ab", Ins, Up}), "ab", 2, true, 1},
    {"IgnoredKeys",
     keys({"ab", named(KeyName::F1), named(KeyName::F10), named(KeyName::F11), named(KeyName::F12),
           named(KeyName::PageUp, KeyModifier::Ctrl), Key::typed('1', KeyModifier::Alt),
           named(KeyName::Up, KeyModifier::Ctrl), std::string(1, '\0')}),
     "ab", 2},
    {"The256thCharacterIsRefused", keys({Long255, "b"}), Long255, 255, false, 1},
    {"InsertingIntoAFullLineIsRefused", keys({Long255, Home, Ins, "x"}), Long255, 0, true, 1},
    {"OverwritingInAFullLineIsAllowed", keys({Long255, Home, "x"}), "x" + Long255.substr(1), 1},
    {"RightAtTheEndOfAFullLineIsRefused", keys({Long255, Right}), Long255, 255, false, 1},
    {"TabThatDoesNotFitStopsAtTheLimit", keys({Long255.substr(0, 250), "\t"}),
     Long255.substr(0, 250) + "     ", 255, false, 1},
};
// clang-format on

class Editing : public testing::TestWithParam<EditCase> {};

// Presses the keys of one case and compares only the final state, so a case that needs an
// intermediate state checked must end there.
TEST_P(Editing, LeavesTheLineCursorAndMode) {
    const EditCase& c = GetParam();
    LineEditor editor;
    int beeps = 0;
    for (const Key& key : c.keys) {
        const LineEditor::Effect effect = editor.press(key);
        // No case in the table holds Enter or Ctrl+C, so either effect means a key was misread.
        // The assertions stop the case at once, because further keys would go to an edit that is
        // already over.
        ASSERT_NE(effect, LineEditor::Effect::Done);
        ASSERT_NE(effect, LineEditor::Effect::Break);
        // Only beeps are told apart here; a key that is silently ignored shows by leaving the
        // line, cursor and mode unchanged.
        if (effect == LineEditor::Effect::Beep) ++beeps;
    }
    // Expectations rather than assertions, so one run reports every mismatch. For "abc", Left,
    // Backspace the cursor goes from 3 to 2, the "b" before it is deleted, and "ac" with the
    // cursor at 1 remains.
    EXPECT_EQ(editor.line(), c.line);
    EXPECT_EQ(editor.cursor(), c.cursor);
    EXPECT_EQ(editor.insertMode(), c.insertMode);
    EXPECT_EQ(beeps, c.beeps);
}

// The case name becomes the end of the test name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, Editing, testing::ValuesIn(EditCases),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(EditingEnds, EnterAndCtrlMEndTheEditInOverwriteMode) {
    // One key covers both names, since Ctrl+M and Enter share the code 13.
    for (const Key enter : {Key::typed('\r')}) {
        LineEditor editor;
        editor.press(Key::typed('a'));
        // Turns insert mode on first; a new editor starts in overwrite mode, so without this the
        // check below would pass even if Enter left the mode alone.
        editor.press(Ins);
        EXPECT_EQ(editor.press(enter), LineEditor::Effect::Done);
        EXPECT_FALSE(editor.insertMode());
        // Enter ends the edit without adding a character of its own.
        EXPECT_EQ(editor.line(), "a");
    }
}

// Ctrl+Break comes as an interrupt, not as a key: see the lpindent tests.
TEST(EditingEnds, CtrlCBreaks) {
    LineEditor editor;
    // Code 3 is Ctrl+C. Break is a result apart from Done, so a caller can tell an abandoned line
    // from an entered one.
    EXPECT_EQ(editor.press(Key::typed(3)), LineEditor::Effect::Break);
}

struct ParseCase {
    std::string name;
    std::string line;
    // No value means the line is rejected, while an empty string is an accepted empty answer: "
    // " gives "", but "7," gives nothing.
    std::optional<std::string> value;
};

std::ostream& operator<<(std::ostream& out, const ParseCase& c) { return out << c.name; }

// clang-format off
const std::vector<ParseCase> ParseCases = {
    {"EnterAlone", "", ""},
    {"BlanksOnly", "   ", ""},
    {"TabsAndLineFeedsAreBlanks", "\t\n ", ""},
    {"BlanksAroundSeven", "   7   ", "7"},
    {"Letters", "abc", "abc"},
    {"BlanksInside", "1 2", "1 2"},
    {"ACommaFails", "1,5", std::nullopt},
    {"ATrailingCommaFails", "7,", std::nullopt},
    {"QuotedCommaPasses", "\"1,5\"", "1,5"},
    {"QuotedBlanksStay", "\" 5 \"", " 5 "},
    {"BlanksBeforeAQuote", "  \"x\"", "x"},
    {"BlanksAfterTheClosingQuote", "\"5\"  \t", "5"},
    {"SomethingAfterTheClosingQuoteFails", "\"5\" x", std::nullopt},
    {"ACommaAfterTheClosingQuoteFails", "\"5\",6", std::nullopt},
    {"AnUnclosedQuoteRunsToTheEnd", "\"5", "5"},
    {"AnUnclosedQuoteKeepsTrailingBlanks", "\"5  ", "5  "},
    {"ATrailingTabStays", "7\t", "7\t"},
    {"TrailingSpacesGoButNotTheTabBeforeThem", "7\t  ", "7\t"},
    {"AQuoteInsideIsText", "5\"", "5\""},
};
// clang-format on

class Parsing : public testing::TestWithParam<ParseCase> {};

// Comparing the optionals whole keeps failure and an empty answer apart. Quotes decide much of the
// outcome: 1,5 fails bare but passes quoted, and after a closing quote blanks are accepted while
// an x or a comma makes the line fail.
TEST_P(Parsing, GivesTheValueOrFails) { EXPECT_EQ(parseAnswer(GetParam().line), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Lines, Parsing, testing::ValuesIn(ParseCases),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
