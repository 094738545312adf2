// The writing rules of the text screen, case by case against the model.
#include "screen/screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using console::ScreenModel;

// One cell a case looks at. Rows and columns count from 1, so the corners are 1,1 and 25,80. An
// entry such as {1, 80, 'x'} leaves both colours at -1 and checks the character alone.
struct CellExpectation {
    int row;
    int column;
    char code;
    int foreground = -1;  // -1: not checked
    int background = -1;
};

// One row of the table below, filled by position, so the order of the fields must match the
// entries.
struct WritingCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest demands.
    std::string name;
    std::function<void(ScreenModel&)> operations;
    int cursorRow;
    int cursorColumn;
    // Tells a cursor that waits after a full row from one that merely stands in column 80. Six
    // characters from column 75 end at column 80 with this set, and the next character goes to the
    // following row.
    bool pastRowEnd;
    // May be empty; then the case checks the cursor alone.
    std::vector<CellExpectation> cells;
};

// GoogleTest prints a failing parameter with this operator; without it the message would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const WritingCase& c) { return out << c.name; }

// Fills every row with its own letter (row 1 'a' ... row 25 'y') so that scrolling shows.
void letterRows(ScreenModel& screen) {
    for (int row = 1; row <= 25; ++row) {
        // The explicit move ends the wait past the end of the row before. After row 25 no move
        // follows, so the cursor is left waiting at 25,80, where one more character would scroll;
        // cases move it or clear before they write.
        screen.moveCursor(row, 1, std::nullopt);
        // Row 24 gets 'x' and row 25 'y'. After one scroll of rows 1 to 24, row 1 shows 'b', row
        // 23 'x' and row 24 is blank.
        screen.writeText(std::string(80, static_cast<char>('a' + row - 1)));
    }
}

// clang-format off
const std::vector<WritingCase> WritingCases = {
    {"EightyCharactersFillTheRowAndWaitPastItsEnd",
     [](ScreenModel& s) { s.writeText(std::string(80, 'x')); },
     1, 80, true, {{1, 80, 'x'}, {2, 1, ' '}}},
    {"TheCharacterAfterColumn80StartsTheNextRow",
     [](ScreenModel& s) { s.writeText(std::string(80, 'x')); s.writeText("b"); },
     2, 2, false, {{1, 80, 'x'}, {2, 1, 'b'}}},
    {"WriteLineOfAFullRowMakesOneLineEnd",
     [](ScreenModel& s) { s.writeText(std::string(80, 'x')); s.lineEnd(); },
     2, 1, false, {{2, 1, ' '}}},
    {"TextLongerThanTheRoomLeftStartsANewLine",
     [](ScreenModel& s) { s.moveCursor(3, 75, {}); s.writeText("abcdefghij"); },
     4, 11, false, {{3, 75, ' '}, {3, 80, ' '}, {4, 1, 'a'}, {4, 10, 'j'}}},
    {"TextThatJustFitsStaysOnTheRow",
     [](ScreenModel& s) { s.moveCursor(3, 75, {}); s.writeText("abcdef"); },
     3, 80, true, {{3, 75, 'a'}, {3, 80, 'f'}, {4, 1, ' '}}},
    {"TextLongerThanARowFromColumn1Wraps",
     [](ScreenModel& s) { s.moveCursor(5, 1, {}); s.writeText(std::string(100, 'w')); },
     6, 21, false, {{5, 1, 'w'}, {5, 80, 'w'}, {6, 20, 'w'}, {6, 21, ' '}}},
    {"LineEndOnRow24ScrollsRows1To24Only",
     [](ScreenModel& s) { letterRows(s); s.moveCursor(24, 10, {}); s.lineEnd(); },
     24, 1, false, {{1, 1, 'b'}, {23, 80, 'x'}, {24, 1, ' '}, {24, 80, ' '}, {25, 1, 'y'}}},
    {"LineEndOnRow25ScrollsRows1To24AndKeepsRow25",
     [](ScreenModel& s) { letterRows(s); s.moveCursor(25, 1, {}); s.writeText("Z"); s.lineEnd(); },
     24, 1, false, {{1, 1, 'b'}, {24, 1, ' '}, {25, 1, 'Z'}, {25, 2, 'y'}}},
    {"WritingColumn80OfRow25DoesNotScroll",
     [](ScreenModel& s) { letterRows(s); s.moveCursor(25, 80, {}); s.writeText("Z"); },
     25, 80, true, {{1, 1, 'a'}, {24, 1, 'x'}, {25, 80, 'Z'}}},
    {"TheCharacterAfterColumn80OfRow25ScrollsFirst",
     [](ScreenModel& s) { letterRows(s); s.moveCursor(25, 80, {}); s.writeText("Z"); s.writeText("Q"); },
     24, 2, false, {{1, 1, 'b'}, {23, 1, 'x'}, {24, 1, 'Q'}, {24, 2, ' '}, {25, 80, 'Z'}}},
    {"ClearScreenBlanksRow25InTheCurrentColours",
     [](ScreenModel& s) { letterRows(s); s.setColors(15, 1, {}); s.clear(); },
     1, 1, false, {{1, 1, ' ', 15, 1}, {25, 1, ' ', 15, 1}, {25, 80, ' ', 15, 1}}},
    {"OldCellsKeepTheirColours",
     [](ScreenModel& s) { s.writeText("A"); s.setColors(15, {}, {}); s.writeText("B"); },
     1, 3, false, {{1, 1, 'A', 7, 0}, {1, 2, 'B', 15, 0}}},
    {"AScrolledInRowIsBlankInTheCurrentColours",
     [](ScreenModel& s) { s.setColors(15, 4, {}); s.moveCursor(24, 1, {}); s.lineEnd(); },
     24, 1, false, {{24, 1, ' ', 15, 4}, {23, 1, ' ', 7, 0}, {25, 1, ' ', 7, 0}}},
    {"AnEmptyWriteLineIsALineEnd",
     [](ScreenModel& s) { s.moveCursor(7, 40, {}); s.writeText(""); s.lineEnd(); },
     8, 1, false, {}},
    {"VisibilityAloneKeepsThePositionPastTheRowEnd",
     [](ScreenModel& s) { s.writeText(std::string(80, 'x')); s.moveCursor({}, {}, true); s.writeText("c"); },
     2, 2, false, {{2, 1, 'c'}}},
    {"AnOmittedRowKeepsTheRow",
     [](ScreenModel& s) { s.moveCursor(9, 5, {}); s.moveCursor({}, 30, {}); },
     9, 30, false, {}},
    {"LineEndPastTheRowEndMovesOneRow",
     [](ScreenModel& s) { s.moveCursor(10, 1, {}); s.writeText(std::string(80, 'x')); s.lineEnd(); },
     11, 1, false, {{11, 1, ' '}}},
};
// clang-format on

class WritingRules : public testing::TestWithParam<WritingCase> {};

TEST_P(WritingRules, LeaveTheCellsAndCursorAsTheRulesSay) {
    const WritingCase& c = GetParam();
    ScreenModel screen;
    // The cases count on this start: cursor at 1,1 and blank cells in colours 7 on 0. The first
    // one writes without moving the cursor.
    screen.clear();
    c.operations(screen);
    EXPECT_EQ(screen.cursor().row, c.cursorRow);
    EXPECT_EQ(screen.cursor().column, c.cursorColumn);
    EXPECT_EQ(screen.cursor().pastRowEnd, c.pastRowEnd);
    // The checks do not stop at a failure, so one run reports every wrong cell of a case.
    for (const CellExpectation& cell : c.cells) {
        const console::Cell& got = screen.cell(cell.row, cell.column);
        EXPECT_EQ(static_cast<char>(got.code), cell.code)
            << "at " << cell.row << "," << cell.column;
        // Colour 0 is a real colour and is compared; just negative values skip the check.
        if (cell.foreground >= 0) {
            EXPECT_EQ(got.foreground, cell.foreground) << cell.row << "," << cell.column;
        }
        if (cell.background >= 0) {
            EXPECT_EQ(got.background, cell.background) << cell.row << "," << cell.column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WritingRules, testing::ValuesIn(WritingCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
