// What the screen pictures cannot show: the emblem's written blanks clear what
// was under them while its other cells keep it, and a frame writes only its
// border, in the colours in effect. Drawn on a screen model, with no terminal.
#include <gtest/gtest.h>

#include <string>

#include "screen/screen_model.h"
#include "upgrader/screens.h"

namespace {

void fillWith(console::ScreenModel& screen, char code) {
    screen.clear();
    for (int row = 1; row <= 25; ++row) {
        screen.moveCursor(row, 1);
        screen.writeText(std::string(80, code));
    }
}

void expectCell(const console::ScreenModel& screen, int row, int column, int code, int foreground) {
    const console::Cell& cell = screen.cell(row, column);
    EXPECT_EQ(cell.code, code) << "row " << row << ", column " << column;
    EXPECT_EQ(cell.foreground, foreground) << "row " << row << ", column " << column;
}

TEST(Drawing, TheEmblemClearsOnlyUnderItsWrittenBlanks) {
    console::ScreenModel screen;
    fillWith(screen, 'X');
    upgrader::drawEmblem(screen);
    expectCell(screen, 8, 5, ' ', 15);  // written blanks
    expectCell(screen, 8, 9, ' ', 15);
    expectCell(screen, 9, 10, ' ', 15);
    expectCell(screen, 10, 9, ' ', 15);
    expectCell(screen, 5, 4, 'X', 7);  // cells the emblem does not write
    expectCell(screen, 5, 7, 'X', 7);
    expectCell(screen, 9, 12, 'X', 7);
    expectCell(screen, 11, 1, 'X', 7);
    expectCell(screen, 9, 11, 186, 15);
    EXPECT_EQ(screen.cursor().row, 11);
    EXPECT_EQ(screen.cursor().column, 1);
    EXPECT_EQ(screen.colors().foreground, 7);
}

TEST(Drawing, AFrameWritesOnlyItsBorderInTheColoursInEffect) {
    console::ScreenModel screen;
    fillWith(screen, 'X');
    screen.setColors(12, 1);
    upgrader::drawFrame(screen, {20, 30, 3, 6});
    expectCell(screen, 3, 20, 201, 12);
    expectCell(screen, 3, 25, 205, 12);
    expectCell(screen, 6, 30, 188, 12);
    expectCell(screen, 5, 20, 186, 12);
    expectCell(screen, 4, 25, 'X', 7);  // the inside keeps what it held
    expectCell(screen, 3, 31, 'X', 7);  // and the outside
    expectCell(screen, 7, 20, 'X', 7);
    EXPECT_EQ(screen.cell(3, 20).background, 1);
    EXPECT_EQ(screen.cursor().row, 6);
    EXPECT_EQ(screen.cursor().column, 30);
    EXPECT_EQ(screen.colors().foreground, 12);
    // A box with no room between its sides has corners alone on its edges.
    upgrader::drawFrame(screen, {40, 41, 10, 12});
    expectCell(screen, 10, 40, 201, 12);
    expectCell(screen, 10, 41, 187, 12);
    expectCell(screen, 11, 41, 186, 12);
    expectCell(screen, 10, 42, 'X', 7);
}

}  // namespace
