// What each screen of both tools costs in bytes on each terminal type, against
// an estimate of the least that shows it (the colours set, one erase in the
// background colour where the terminal has bce, the glyphs, the cheapest moves,
// only the colour parameters that change); and that the screens come out the
// same on every type, cell for cell. Prints the figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::TerminalEmulator;
using namespace std::chrono_literals;

// The estimates, for xterm-256color, of the bytes each screen needs at the least.
const std::map<std::string, double> Estimates = {
    {"upgrader question", 628}, {"converting screen", 331}, {"completion screen", 320},
    {"clear before exit", 19},  {"lpindent screen", 255},   {"lpindent clear after Enter", 25},
};

struct Screen {
    std::string name;
    std::size_t bytes;
    std::vector<std::string> rows;  // what the terminal shows then
    // Foreground and background of every cell, as a person sees them: a blank
    // shows no foreground (NotShown).
    std::vector<int> colours;
};

constexpr int NotShown = -2;

Screen screenNow(const std::string& name, std::size_t bytes, const TerminalEmulator& terminal,
                 bool withColours) {
    Screen screen{name, bytes, {}, {}};
    for (int row = 1; row <= 25; ++row) {
        screen.rows.push_back(terminal.rowText(row));
        for (int column = 1; column <= 80 && withColours; ++column) {
            const bool blank = terminal.glyph(row, column) == U' ';
            screen.colours.push_back(blank ? NotShown : terminal.foreground(row, column));
            screen.colours.push_back(terminal.background(row, column));
        }
    }
    return screen;
}

// The screens of one session as they reach the terminal, each with its bytes.
class Screens {
public:
    Screens(PtySession& session, bool withColours) : session_(session), colours_(withColours) {}
    // The screen now, and what was written since the last one.
    void take(const std::string& name) {
        taken_.push_back(
            screenNow(name, session_.output().size() - at_, session_.screen(), colours_));
        at_ = session_.output().size();
    }
    // The last, up to the hand-back, which starts with CAN.
    std::vector<Screen> last(const std::string& name) {
        taken_.push_back(
            screenNow(name, session_.output().rfind('\x18') - at_, session_.screen(), colours_));
        return std::move(taken_);
    }

private:
    PtySession& session_;
    bool colours_;
    std::size_t at_ = 0;
    std::vector<Screen> taken_;
};

struct TypeCase {
    const char* type;
    bool bce;
    bool colours;
    // The estimates are this terminal's. Elsewhere bright colours may need
    // bold, which only a reset turns off (linux, screen); and without bce every
    // blank is written after a clear, as the terminal's own background need not
    // be black (tmux, screen), until the cells on the terminal are known.
    bool estimated = false;
};

// The upgrader on two entry files, the first read of each (the look before
// the run) held up for 300 ms, and each of their record writes for 3 ms (300 ms
// a file), so that every screen and status line reaches the terminal on its own.
std::vector<Screen> upgraderScreens(const TypeCase& type) {
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 150);
    SessionOptions options;
    options.command = {
        "sh", "-c",
        "exec strace -f -o /dev/null -P TV1.DAT -P TV2.DAT -e trace=pread64,pwrite64 "
        "-e inject=pread64:delay_exit=300000:when=1..2 -e "
        "inject=pwrite64:delay_exit=3000 " UPGRADER_PATH " 2>/dev/null"};
    options.directory = directory.path();
    options.environment = {{"TERM", type.type}, {"ASAN_OPTIONS", "detect_leaks=0"}};
    PtySession session(options);
    Screens screens(session, type.colours);
    EXPECT_TRUE(session.waitForText(15, 13, "CONVERT TALLY VAULT")) << session.screen().dump();
    screens.take("upgrader question");
    session.type("Y");
    EXPECT_TRUE(session.waitForText(10, 24, "CONVERTING DATA, PLEASE WAIT"));
    screens.take("converting screen");
    EXPECT_TRUE(session.waitForText(25, 1, "CONVERTING FILE NUMBER:  1 "));
    screens.take("first status line");
    EXPECT_TRUE(session.waitForText(25, 1, "CONVERTING FILE NUMBER:  2 "));
    screens.take("status line update");
    EXPECT_TRUE(session.waitForText(10, 29, "CONVERSION COMPLETE"));
    screens.take("completion screen");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    return screens.last("clear before exit");
}

std::vector<Screen> lpindentScreens(const TypeCase& type) {
    SessionOptions options;
    options.command = {LPINDENT_PATH};
    options.environment = {{"TERM", type.type}, {"LPINDENT_DEVICE", "/dev/null"}};
    PtySession session(options);
    Screens screens(session, type.colours);
    const std::string prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";
    EXPECT_TRUE(session.waitForText(15, 10, prompt)) << session.screen().dump();
    screens.take("lpindent screen");
    session.type("12");
    EXPECT_TRUE(session.waitForText(15, 10, prompt + "12"));
    screens.take("typed 12");
    session.type("\x7f");
    EXPECT_TRUE(session.waitUntil(
        [&] { return session.screen().rowText(15).find("12") == std::string::npos; }));
    screens.take("Backspace in the line");
    session.type("\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    return screens.last("lpindent clear after Enter");
}

const TypeCase Types[] = {
    {"xterm-256color", true, true, true},
    {"linux", true, true},
    {"tmux-256color", false, true},
    {"screen", false, true},
    {"vt100", false, false},
};

TEST(ScreenBytes, EachScreenInFewBytesAndTheSameOnEveryTerminalType) {
    std::vector<Screen> reference;  // xterm-256color's: the screen tests check them
    for (const TypeCase& type : Types) {
        SCOPED_TRACE(type.type);
        std::vector<Screen> screens = upgraderScreens(type);
        for (Screen& screen : lpindentScreens(type)) screens.push_back(std::move(screen));
        if (reference.empty()) reference = screens;
        ASSERT_EQ(screens.size(), reference.size());
        for (std::size_t i = 0; i < screens.size(); ++i) {
            const Screen& screen = screens[i];
            std::cout << "screen bytes: " << type.type << ", " << screen.name << ": "
                      << screen.bytes << "\n";
            EXPECT_EQ(screen.rows, reference[i].rows) << screen.name;
            if (type.colours) {
                EXPECT_EQ(screen.colours, reference[i].colours) << screen.name;
            }
            // A change of a few cells costs a few bytes on every type.
            if (screen.name == "status line update" || screen.name == "Backspace in the line") {
                EXPECT_LE(screen.bytes, 8u) << screen.name;
            }
            // At most 1.3 times the estimate, where it was made.
            if (type.estimated && Estimates.count(screen.name)) {
                EXPECT_LE(double(screen.bytes), 1.3 * Estimates.at(screen.name)) << screen.name;
            }
            if ((type.bce || !type.colours) && screen.name == "clear before exit") {
                EXPECT_LE(screen.bytes, 40u);
            }
        }
    }
}

}  // namespace

namespace sessions {

// One session of `command` in `directory` on a terminal of `type`: once `text`
// stands at (row, column), `key` is typed; the bytes from then to the hand-back
// (which starts with CAN), or from the start where `fromStart`.
std::size_t sessionBytes(const TypeCase& type, const char* command, const std::string& directory,
                         int row, int column, const char* text, const char* key,
                         bool fromStart = false) {
    SessionOptions options;
    options.command = {command};
    options.directory = directory;
    options.environment = {{"TERM", type.type}, {"LPINDENT_DEVICE", "/dev/null"}};
    PtySession session(options);
    EXPECT_TRUE(session.waitForText(row, column, text)) << session.screen().dump();
    const std::size_t asked = fromStart ? 0 : session.output().size();
    session.type(key);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    return session.output().rfind('\x18') - asked;
}

// Whole sessions: N at the question, Enter at lpindent's prompt, and Y over the
// largest data set. Without bce a clear writes blanks only over the cells that
// are not blank already, so these stay small there too.
TEST(ScreenBytes, WholeSessionsOnEveryTerminalType) {
    TemporaryDirectory empty;
    TemporaryDirectory largest;
    dataset::writeDataSet(largest.path(), 32767);
    const dataset::Files original = dataset::snapshot(largest.path());
    const char* question = "CONVERT TALLY VAULT";
    for (const TypeCase& type : Types) {
        SCOPED_TRACE(type.type);
        const std::size_t no =
            sessionBytes(type, UPGRADER_PATH, empty.path(), 15, 13, question, "n");
        const std::size_t enter = sessionBytes(type, LPINDENT_PATH, empty.path(), 15, 10,
                                               "ENTER THE NUMBER OF SPACES", "\r");
        dataset::writeFiles(largest.path(), original);
        std::filesystem::remove(largest.file("TVTOTCLR.DAT"));
        const std::size_t yes =
            sessionBytes(type, UPGRADER_PATH, largest.path(), 15, 13, question, "Y", true);
        std::cout << "session bytes: " << type.type << ": N to exit " << no
                  << ", lpindent's Enter to exit " << enter << ", the Y session over 328 files "
                  << yes << "\n";
        EXPECT_LE(no, 400u);
        EXPECT_LE(enter, 300u);
        EXPECT_LE(yes, 5500u);
    }
}

// 1, 2, Backspace, then Enter at lpindent's prompt: from the Enter to the
// hand-back, no more bytes than an ncurses program drawing the same screens
// sends on tmux (269).
TEST(ScreenBytes, LpindentsEnterAfterAnEditIsNoDearerThanCurses) {
    for (const TypeCase& type : Types) {
        SCOPED_TRACE(type.type);
        SessionOptions options;
        options.command = {LPINDENT_PATH};
        options.environment = {{"TERM", type.type}, {"LPINDENT_DEVICE", "/dev/null"}};
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(15, 10, "ENTER THE NUMBER OF SPACES"));
        session.type("12");
        ASSERT_TRUE(session.waitForText(15, 58, "12"));
        session.type("\x7f");
        ASSERT_TRUE(session.waitUntil([&] { return session.screen().cursor().column == 59; }));
        const std::size_t asked = session.output().size();
        session.type("\r");
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
        const std::size_t bytes = session.output().rfind('\x18') - asked;
        std::cout << "session bytes: " << type.type << ": lpindent's Enter after 1, 2, Backspace "
                  << bytes << "\n";
        EXPECT_LE(bytes, 269u);
    }
}

}  // namespace sessions
