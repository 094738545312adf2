// The terminal shows what the screen model holds: random sequences of console
// operations, rendered into a real terminal emulator, give the model's cells,
// colours and cursor.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "screen/renderer.h"
#include "screen/screen_model.h"
#include "terminal/terminfo.h"
#include "tests/harness/terminal_emulator.h"

namespace {

using console::ScreenModel;
using console::TerminalRenderer;
using harness::TerminalEmulator;

// The glyphs a person sees for the codes the tools write, written out here
// rather than taken from the console.
const std::map<int, char32_t> BoxGlyphs = {
    {178, U'\u2593'}, {179, U'\u2502'}, {186, U'\u2551'}, {187, U'\u2557'}, {188, U'\u255D'},
    {191, U'\u2510'}, {192, U'\u2514'}, {196, U'\u2500'}, {200, U'\u255A'}, {201, U'\u2554'},
    {202, U'\u2569'}, {205, U'\u2550'}, {210, U'\u2565'}, {217, U'\u2518'}, {218, U'\u250C'},
};

console::TerminalTraits traitsOf(const char* type, int rows = 25, int columns = 80) {
    console::TerminalTraits traits;
    traits.controls = console::describeTerminal(type).controls;
    traits.rows = rows;
    traits.columns = columns;
    return traits;
}

char32_t expectedGlyph(std::uint8_t code) {
    if (code >= 32 && code < 127) return code;
    return BoxGlyphs.at(code);
}

std::string randomText(std::mt19937& random) {
    std::uniform_int_distribution<int> length(0, 100);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_int_distribution<int> ascii(32, 126);
    std::uniform_int_distribution<std::size_t> box(0, BoxGlyphs.size() - 1);
    std::string text;
    for (int n = length(random); n > 0; --n) {
        if (pick(random) < 20) {
            text += static_cast<char>(
                std::next(BoxGlyphs.begin(), static_cast<long>(box(random)))->first);
        } else {
            text += static_cast<char>(ascii(random));
        }
    }
    return text;
}

void applyRandomOperation(ScreenModel& screen, std::mt19937& random) {
    std::uniform_int_distribution<int> operation(0, 99);
    std::uniform_int_distribution<int> row(1, 25);
    std::uniform_int_distribution<int> column(1, 80);
    std::uniform_int_distribution<int> foreground(0, 31);
    std::uniform_int_distribution<int> background(0, 15);
    std::uniform_int_distribution<int> flag(0, 1);
    const int which = operation(random);
    if (which < 3) {
        screen.clear();
    } else if (which < 15) {
        screen.setColors(foreground(random), background(random), std::nullopt);
    } else if (which < 35) {
        screen.moveCursor(row(random), column(random), flag(random) == 1);
    } else if (which < 40) {
        screen.moveCursor(std::nullopt, std::nullopt, flag(random) == 1);
    } else if (which < 70) {
        screen.writeText(randomText(random));
    } else {
        screen.writeText(randomText(random));
        screen.lineEnd();
    }
}

void expectAgreement(const ScreenModel& screen, const TerminalEmulator& terminal, unsigned seed) {
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            const console::Cell& cell = screen.cell(row, column);
            ASSERT_EQ(terminal.glyph(row, column), expectedGlyph(cell.code))
                << "seed " << seed << " at " << row << "," << column << "\n"
                << terminal.dump();
            ASSERT_EQ(terminal.background(row, column), cell.background & 7)
                << "seed " << seed << " at " << row << "," << column;
            // A blank shows its background alone: its foreground and blinking
            // are nothing a person can see.
            if (terminal.glyph(row, column) == U' ') continue;
            ASSERT_EQ(terminal.foreground(row, column), cell.foreground & 15)
                << "seed " << seed << " at " << row << "," << column;
            ASSERT_EQ(terminal.blinking(row, column), (cell.foreground & 16) != 0)
                << "seed " << seed << " at " << row << "," << column;
        }
    }
    // A shown cursor stands where the model has it; a hidden one's place is no
    // one's concern.
    const harness::EmulatedCursor cursor = terminal.cursor();
    ASSERT_EQ(cursor.visible, screen.cursor().visible) << "seed " << seed;
    if (!cursor.visible) return;
    ASSERT_EQ(cursor.row, screen.cursor().row) << "seed " << seed;
    ASSERT_EQ(cursor.column, screen.cursor().column) << "seed " << seed;
}

// Colour terminals with line wrap that can be turned off (xterm, the Linux
// console) and without (tmux, screen), with 16 or more colours and with 8.
class RendererAgreement : public testing::TestWithParam<const char*> {};

TEST_P(RendererAgreement, RandomOperationsShowExactlyTheModel) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        ScreenModel screen;
        TerminalRenderer renderer(traitsOf(GetParam()));
        TerminalEmulator terminal(25, 80);
        screen.clear();  // the tools start with a cleared screen
        std::uniform_int_distribution<int> renderNow(0, 2);
        for (int step = 0; step < 60; ++step) {
            applyRandomOperation(screen, random);
            if (renderNow(random) == 0 || step == 59) {
                std::string bytes;
                renderer.render(screen, bytes);
                terminal.feed(bytes);
            }
        }
        expectAgreement(screen, terminal, seed);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminals, RendererAgreement,
                         testing::Values("xterm-256color", "linux", "tmux-256color", "screen"),
                         [](const auto& testCase) {
                             std::string name = testCase.param;
                             std::erase(name, '-');
                             return name;
                         });

TEST(Renderer, ARenderWithNothingChangedSendsNothing) {
    ScreenModel screen;
    TerminalRenderer renderer(traitsOf("xterm-256color"));
    screen.clear();
    screen.writeText("HELLO");
    std::string first;
    renderer.render(screen, first);
    std::string second;
    renderer.render(screen, second);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(second, "");
}

// tmux's entry cannot turn line wrap off: after a character in the last column
// the terminal waits to wrap, and the next character must not be written there.
TEST(Renderer, TheLastColumnWrittenTwiceWhereWrapStaysOn) {
    for (const char* type : {"xterm-256color", "tmux-256color"}) {
        ScreenModel screen;
        TerminalRenderer renderer(traitsOf(type));
        TerminalEmulator terminal(25, 80);
        screen.clear();
        for (const char* text : {"", "A", "B"}) {
            screen.moveCursor(5, 80, true);
            screen.writeText(text);
            std::string bytes;
            renderer.render(screen, bytes);
            terminal.feed(bytes);
        }
        EXPECT_EQ(terminal.glyph(5, 80), U'B') << type;
        EXPECT_EQ(terminal.glyph(6, 1), U' ') << type;
        EXPECT_EQ(terminal.cursor().row, 5) << type;
    }
}

TEST(Renderer, ATerminalTooSmallShowsANoticeInItsMiddleUntilItIsResized) {
    // The notice broken between words within the columns there are; where it
    // does not fit so, the size alone.
    struct Size {
        int rows, columns;
        std::vector<std::pair<int, std::string>> shown;  // row, its text
    };
    const Size sizes[] = {
        {10, 60, {{5, "  Please make the terminal at least 80 columns by 24 rows   "}}},
        {10, 30, {{5, " Please make the terminal at  "}, {6, " least 80 columns by 24 rows  "}}},
        {2, 12, {{1, "   80x24    "}}},
        {3, 4, {{2, "80x2"}}},
    };
    for (const Size& size : sizes) {
        ScreenModel small;
        TerminalRenderer tooSmall(traitsOf("xterm-256color", size.rows, size.columns));
        TerminalEmulator shows(size.rows, size.columns);
        small.clear();
        std::string drawn;
        tooSmall.render(small, drawn);
        shows.feed(drawn);
        for (int row = 1; row <= size.rows; ++row) {
            std::string expected(static_cast<std::size_t>(size.columns), ' ');
            for (const auto& [at, text] : size.shown) {
                if (at == row) expected = text;
            }
            EXPECT_EQ(shows.rowText(row), expected)
                << size.columns << "x" << size.rows << " row " << row;
        }
    }
    ScreenModel screen;
    TerminalRenderer renderer(traitsOf("xterm-256color", 10, 30));
    TerminalEmulator terminal(10, 30);
    screen.clear();
    screen.moveCursor(3, 5, true);
    screen.writeText("HELLO");
    std::string bytes;
    renderer.render(screen, bytes);
    terminal.feed(bytes);
    EXPECT_EQ(terminal.rowText(5), " Please make the terminal at  ");
    EXPECT_EQ(terminal.rowText(6), " least 80 columns by 24 rows  ");
    EXPECT_FALSE(terminal.cursor().visible);
    // Resized to fit: the screen itself.
    TerminalEmulator larger(25, 80);
    renderer.repaintAll(25, 80);
    bytes.clear();
    renderer.render(screen, bytes);
    larger.feed(bytes);
    EXPECT_EQ(larger.rowText(3), "    HELLO" + std::string(71, ' '));
    EXPECT_TRUE(larger.cursor().visible);
    EXPECT_EQ(larger.cursor().column, 10);
}

}  // namespace

namespace {

// The cursor's shapes with each terminal's own sequences, as its terminfo entry
// gives them: Ss and Se where present, else cvvis for the insert shape and
// cnorm for the others (cnorm, showing the cursor, also resets its shape).
struct ShapeCase {
    const char* type;
    std::string underline;
    std::string halfBlock;
    std::string hide;
    std::string showAgain;  // shown again, in the half block shape
    std::string handBack;   // the end of the hand-back after a change of shape
};

std::ostream& operator<<(std::ostream& out, const ShapeCase& c) { return out << c.type; }

class RendererCursorShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(RendererCursorShape, UsesTheTerminalsOwnSequences) {
    const ShapeCase& c = GetParam();
    const console::TerminalTraits traits = traitsOf(c.type);
    TerminalRenderer renderer(traits);
    ScreenModel screen;
    screen.clear();
    screen.moveCursor(1, 1, true);
    std::string bytes;
    renderer.render(screen, bytes);
    auto renderAfter = [&](auto change) {
        change();
        std::string out;
        renderer.render(screen, out);
        return out;
    };
    using console::CursorShape;
    EXPECT_EQ(renderAfter([&] { screen.setCursorShape(CursorShape::Underline); }), c.underline);
    EXPECT_EQ(renderAfter([&] { screen.setCursorShape(CursorShape::HalfBlock); }), c.halfBlock);
    EXPECT_EQ(renderAfter([&] { screen.moveCursor(std::nullopt, std::nullopt, false); }), c.hide);
    EXPECT_EQ(renderAfter([&] { screen.moveCursor(std::nullopt, std::nullopt, true); }),
              c.showAgain);
    EXPECT_TRUE(console::handBackSequence(traits, true).ends_with(c.handBack));
}

const ShapeCase ShapeCases[] = {
    // With Ss, the usual shape again is shape 0: the terminal's own default.
    {"xterm-256color", "\x1b[4 q", "\x1b[2 q", "\x1b[?25l", "\x1b[?12l\x1b[?25h",
     "\x1b[0 q\x1b[?12l\x1b[?25h"},
    {"tmux-256color", "\x1b[4 q", "\x1b[2 q", "\x1b[?25l", "\x1b[34h\x1b[?25h",
     "\x1b[0 q\x1b[34h\x1b[?25h"},
    {"linux", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?8c", "\x1b[?25l\x1b[?1c",
     "\x1b[?25h\x1b[?0c\x1b[?25h\x1b[?8c", "\x1b[?25h\x1b[?0c\x1b[?25h\x1b[?0c"},
    {"screen", "\x1b[34h\x1b[?25h", "\x1b[34l", "\x1b[?25l", "\x1b[34h\x1b[?25h\x1b[34l",
     "\x1b[34h\x1b[?25h\x1b[34h\x1b[?25h"},
    // No way to hide or shape the cursor: nothing is sent for either.
    {"vt100", "", "", "", "", "\x1b[?7h"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, RendererCursorShape, testing::ValuesIn(ShapeCases),
                         [](const auto& testCase) {
                             std::string name = testCase.param.type;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
