// What the screen pictures cannot show: the emblem's written blanks clear what
// was under them while its other cells keep it, and a frame writes only its
// border, in the colours in effect.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "terminal/text_console.h"
#include "upgrade/screens.h"

namespace {

// A console without any terminal, so that nothing is drawn anywhere; made in
// the death test's child, which leaves its session.
console::TextConsole& detachedConsole() {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    static console::TerminalSession session;
    static console::TextConsole screen(session);
    return screen;
}

void fillWith(console::TextConsole& screen, char code) {
    screen.clearScreen();
    for (int row = 1; row <= 25; ++row) {
        screen.moveCursor(row, 1);
        screen.writeText(std::string(80, code));
    }
}

// Each failed check ends the child with its own status.
#define CHECK_CELL(number, row, column, expectedCode, expectedForeground)                       \
    do {                                                                                        \
        const console::Cell& cell = screen.screen().cell(row, column);                          \
        if (cell.code != std::uint8_t(expectedCode) || cell.foreground != (expectedForeground)) \
            _exit(number);                                                                      \
    } while (false)

TEST(Drawing, TheEmblemClearsOnlyUnderItsWrittenBlanks) {
    EXPECT_EXIT(
        {
            console::TextConsole& screen = detachedConsole();
            fillWith(screen, 'X');
            upgrade::drawEmblem(screen);
            CHECK_CELL(10, 8, 5, ' ', 15);  // written blanks
            CHECK_CELL(11, 8, 9, ' ', 15);
            CHECK_CELL(12, 9, 10, ' ', 15);
            CHECK_CELL(13, 10, 9, ' ', 15);
            CHECK_CELL(14, 5, 4, 'X', 7);  // cells the emblem does not write
            CHECK_CELL(15, 5, 7, 'X', 7);
            CHECK_CELL(16, 9, 12, 'X', 7);
            CHECK_CELL(17, 11, 1, 'X', 7);
            CHECK_CELL(18, 9, 11, 186, 15);
            const console::Cursor& cursor = screen.screen().cursor();
            if (cursor.row != 11 || cursor.column != 1) _exit(19);
            if (screen.screen().colors().foreground != 7) _exit(20);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Drawing, AFrameWritesOnlyItsBorderInTheColoursInEffect) {
    EXPECT_EXIT(
        {
            console::TextConsole& screen = detachedConsole();
            fillWith(screen, 'X');
            screen.setColors(12, 1);
            upgrade::drawFrame(screen, {20, 30, 3, 6});
            CHECK_CELL(10, 3, 20, 201, 12);
            CHECK_CELL(11, 3, 25, 205, 12);
            CHECK_CELL(12, 6, 30, 188, 12);
            CHECK_CELL(13, 5, 20, 186, 12);
            CHECK_CELL(14, 4, 25, 'X', 7);  // the inside keeps what it held
            CHECK_CELL(15, 3, 31, 'X', 7);  // and the outside
            CHECK_CELL(16, 7, 20, 'X', 7);
            if (screen.screen().cell(3, 20).background != 1) _exit(17);
            const console::Cursor& cursor = screen.screen().cursor();
            if (cursor.row != 6 || cursor.column != 30) _exit(18);
            if (screen.screen().colors().foreground != 12) _exit(19);
            // A box with no room between its sides has corners alone on its edges.
            upgrade::drawFrame(screen, {40, 41, 10, 12});
            CHECK_CELL(20, 10, 40, 201, 12);
            CHECK_CELL(21, 10, 41, 187, 12);
            CHECK_CELL(22, 11, 41, 186, 12);
            CHECK_CELL(23, 10, 42, 'X', 7);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
