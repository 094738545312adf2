// The terminal as a tool finds it, runs on it and hands it back, on a real
// pseudo-terminal with the upgrader as the tool.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

constexpr const char* QuestionText = "CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)";

// The upgrader in a directory that holds a release 1.52 set of one entry file.
SessionOptions upgraderIn(const TemporaryDirectory& directory) {
    dataset::writeDataSet(directory.path(), 100);
    SessionOptions options;
    options.command = {UPGRADER_PATH};
    options.directory = directory.path();
    return options;
}

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

void expectHandedBack(PtySession& session, const termios& before) {
    EXPECT_TRUE(sameMode(session.terminalMode(), before)) << "terminal mode not restored";
    EXPECT_TRUE(session.screen().cursor().visible) << "cursor not shown again";
    // The shell goes on at the start of a clean line below the last text, or at
    // the top left of a cleared screen, however the tool ended.
    const int rows = session.screen().rows();
    int lastText = 0;
    for (int row = 1; row <= rows; ++row) {
        if (session.screen().rowText(row).find_first_not_of(' ') != std::string::npos)
            lastText = row;
    }
    EXPECT_EQ(session.screen().cursor().row, std::min(lastText + 1, rows))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor().column, 1);
    // Last of all, from xterm-256color's terminfo entry: CAN (any sequence cut
    // short abandoned), sgr0 (attributes reset), smam (line wrap on), cnorm
    // (the cursor shown).
    EXPECT_TRUE(session.output().ends_with("\x18\x1b(B\x1b[m\x1b[?7h\x1b[?12l\x1b[?25h"))
        << "not handed back";
}

TEST(TerminalSession, RawModeWhileTheToolWaits) {
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    const termios mode = session.terminalMode();
    EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(mode.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    session.type("n");
    session.waitForExit();
}

struct WayOut {
    const char* name;
    std::string keys;  // typed at the question
    int signal;        // or sent there
    ExitResult result;
};

std::ostream& operator<<(std::ostream& out, const WayOut& c) { return out << c.name; }

class TerminalHandedBack : public testing::TestWithParam<WayOut> {};

TEST_P(TerminalHandedBack, AsItWasFound) {
    const WayOut& way = GetParam();
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    const termios before = session.initialMode();
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    if (!way.keys.empty()) session.type(way.keys);
    if (way.signal != 0) session.sendSignal(way.signal);
    EXPECT_EQ(session.waitForExit(), way.result);
    expectHandedBack(session, before);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalHandedBack,
                         testing::Values(WayOut{"AnswerN", "N", 0, {true, 0}},
                                         WayOut{"AnswerY", "Y", 0, {true, 0}},
                                         WayOut{"Terminate", "", SIGTERM, {false, SIGTERM}},
                                         WayOut{"HangUp", "", SIGHUP, {false, SIGHUP}},
                                         WayOut{"Quit", "", SIGQUIT, {false, SIGQUIT}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TerminalSession, AHangUpIgnoredAtTheStartStaysIgnored) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    // As under nohup: the tool starts with the hang-up signal ignored.
    options.command = {"sh", "-c", std::string("trap '' HUP; exec ") + UPGRADER_PATH};
    PtySession session(options);
    const termios before = session.initialMode();
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    session.sendSignal(SIGHUP);
    session.pump(300ms);
    EXPECT_TRUE(session.running()) << "the hang-up ended the tool";
    session.type("N");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    expectHandedBack(session, before);
}

TEST(TerminalSession, AStopFromOutsideHandsTheTerminalBackAndTheResumeRepaints) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    options.jobControl = true;
    PtySession session(options);
    const termios before = session.initialMode();
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));

    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(
        session.waitUntil([&] { return harness::processStat(session.pid()).state == 'T'; }));
    session.pump(50ms);
    EXPECT_TRUE(sameMode(session.terminalMode(), before)) << "stopped with the terminal raw";
    EXPECT_TRUE(session.screen().cursor().visible);

    session.screen().feed("\x1b[0m\x1b[2J$ ");  // the shell uses the terminal meanwhile
    session.jobToForeground();
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText)) << session.screen().dump();
    EXPECT_EQ(session.terminalMode().c_lflag & ICANON, 0u) << "raw mode not entered again";
    EXPECT_FALSE(session.screen().cursor().visible);

    session.type("n");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    expectHandedBack(session, before);
}

TEST(TerminalSession, AStopTheSystemRefusesLeavesTheToolWorking) {
    // Without a shell's job control the tool's process group is orphaned, and the
    // system does not stop it.
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    session.sendSignal(SIGTSTP);
    session.pump(200ms);
    EXPECT_TRUE(session.running());
    EXPECT_EQ(session.terminalMode().c_lflag & ICANON, 0u);
    EXPECT_TRUE(session.waitForText(15, 13, QuestionText));
    session.type("n");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

TEST(TerminalSession, AResizeRepaints) {
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    session.screen().feed("\x1b[2J");  // what a terminal may lose on a resize
    session.resize(25, 80);
    session.sendSignal(SIGWINCH);
    EXPECT_TRUE(session.waitForText(15, 13, QuestionText)) << session.screen().dump();
    session.type("n");
    session.waitForExit();
}

// Either tool waiting for a key: the upgrader at its question, lpindent at its
// prompt with a margin half typed.
TEST(TerminalSession, WaitingForAKeyTakesNoProcessorTime) {
    struct Wait {
        const char* name;
        SessionOptions options;
        std::string typed;
        int row, column;
        std::string shown;  // what the screen shows once it has taken the keys
        std::string answer;
    };
    TemporaryDirectory directory;
    SessionOptions lpindent;
    lpindent.command = {LPINDENT_PATH};
    lpindent.environment = {{"LPINDENT_DEVICE", "/dev/null"}};
    const Wait waits[] = {
        {"the upgrader's question", upgraderIn(directory), "", 15, 13, QuestionText, "n"},
        {"lpindent's prompt", lpindent, "12", 15, 10,
         "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: 12", "\r"},
    };
    for (const Wait& wait : waits) {
        PtySession session(wait.options);
        session.type(wait.typed);
        ASSERT_TRUE(session.waitForText(wait.row, wait.column, wait.shown))
            << wait.name << "\n"
            << session.screen().dump();
        const long before = harness::processStat(session.pid()).ticks;
        session.pump(1500ms);
        const long used = harness::processStat(session.pid()).ticks - before;
        EXPECT_LE(used, 3) << wait.name << ": clock ticks used in 1.5 s of waiting ("
                           << sysconf(_SC_CLK_TCK) << " a second)";
        session.type(wait.answer);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0})) << wait.name;
    }
}

// Below 80 columns or 24 rows, a notice in the middle of the terminal says how
// large it must be; the screen comes back once it is, and keys work all along.
TEST(TerminalSession, ASmallTerminalShowsANoticeUntilItIsLargeEnough) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    options.rows = 20;
    options.columns = 60;
    PtySession session(options);
    const termios before = session.initialMode();
    const std::string notice = "Please make the terminal at least 80 columns by 24 rows";
    ASSERT_TRUE(session.waitForText(10, 3, notice)) << session.screen().dump();
    for (int row = 1; row <= 20; ++row) {
        if (row == 10) continue;
        EXPECT_EQ(session.screen().rowText(row), std::string(60, ' ')) << row;
    }
    session.resize(25, 80);
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText)) << session.screen().dump();
    session.resize(20, 60);
    ASSERT_TRUE(session.waitForText(10, 3, notice)) << session.screen().dump();
    session.type("n");  // the question still waits for its answer
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    expectHandedBack(session, before);
}

TEST(TerminalSession, AWiderTerminalIsClearedBeyondTheScreen) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    options.rows = 30;
    options.columns = 100;
    options.typeAhead = "left over\r\n";
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(15, 13, QuestionText));
    for (int row = 1; row <= 30; ++row) {
        EXPECT_EQ(session.screen().rowText(row).find("left over"), std::string::npos) << row;
    }
    session.type("n");
    session.waitForExit();
}

TEST(TerminalSession, ClosedStandardDescriptorsAreNotMistakenForOthers) {
    // With standard input closed the input has ended: the tool ends at once. With
    // standard output closed too, the data files must not take its place.
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 100);
    const std::string in = "cd " + directory.path() + " && ";
    const std::string run = std::string("timeout 20 setsid ") + UPGRADER_PATH;
    EXPECT_EQ(std::system((in + run + " <&- >&- 2>&-").c_str()), 0);
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100));
    EXPECT_EQ(std::system((in + "printf Y | " + run + " >&- 2>&-").c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(directory.file("TV1.DAT")), 21000u);
}

TEST(TerminalSession, WithoutAnyTerminalTheToolStillRuns) {
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 100);
    const std::string command = std::string("cd ") + directory.path() + " && echo y | setsid " +
                                UPGRADER_PATH + " > out.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(harness::readFile(directory.file("out.txt")), "");
}

}  // namespace
