// The screen is for a person: a tool run from a script, with neither standard
// stream a terminal, or started in the background, writes nothing to the
// terminal it was started from, whatever TERM says; a job sent on in the
// background draws nothing until it is in the foreground again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

const std::string Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";

struct Headless {
    const char* name;
    const char* term;
    bool redirectOutput;  // else standard output is the terminal
    bool background;      // started as `upgrader &`
};

std::ostream& operator<<(std::ostream& out, const Headless& c) { return out << c.name; }

class HeadlessRun : public testing::TestWithParam<Headless> {};

TEST_P(HeadlessRun, ConvertsAndWritesNothingToTheTerminal) {
    const Headless& c = GetParam();
    TemporaryDirectory directory;
    TemporaryDirectory elsewhere;
    dataset::writeDataSet(directory.path(), 250);
    SessionOptions options;
    options.command = {UPGRADER_PATH};
    options.directory = directory.path();
    options.environment = {{"TERM", c.term}};
    options.standardInput = "Y";
    if (c.redirectOutput) options.standardOutputFile = elsewhere.file("log");
    options.jobControl = c.background;
    options.background = c.background;
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    session.pump(100ms);
    EXPECT_EQ(session.output(), "") << "written to the terminal";
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet20(250));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HeadlessRun,
    testing::Values(Headless{"BothStreamsRedirected", "xterm-256color", true, false},
                    Headless{"DumbTerminalFromAScript", "dumb", true, false},
                    Headless{"ABackgroundJobWritingToAFile", "dumb", true, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Stopped (kill -TSTP: in raw mode Ctrl+Z is a key), then bg: nothing reaches
// the terminal while it waits in the background; fg brings the screen back.
TEST(JobControl, ABackgroundedToolDrawsNothingUntilItIsBackInTheForeground) {
    SessionOptions options;
    options.command = {LPINDENT_PATH};
    options.environment = {{"LPINDENT_DEVICE", "/dev/null"}};
    options.jobControl = true;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(15, 10, Prompt)) << session.screen().dump();
    session.sendSignal(SIGTSTP);
    ASSERT_TRUE(
        session.waitUntil([&] { return harness::processStat(session.pid()).state == 'T'; }));
    session.jobToBackground();
    ASSERT_TRUE(
        session.waitUntil([&] { return harness::processStat(session.pid()).state != 'T'; }));
    session.pump(300ms);
    const std::size_t inBackground = session.output().size();
    session.pump(500ms);
    EXPECT_EQ(session.output().size(), inBackground) << "drawn in the background";
    EXPECT_TRUE(session.running());
    // As a shell would: the screen was left to it, and is cleared before fg.
    session.screen().feed("\x1b[H\x1b[2J");
    session.jobToForeground();
    EXPECT_TRUE(session.waitForText(15, 10, Prompt)) << "not repainted in the foreground";
    session.type("12\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

}  // namespace

namespace started {

const std::string Question = "CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)";

bool stopped(PtySession& session) {
    return session.waitUntil([&] { return harness::processStat(session.pid()).state == 'T'; });
}

// `tool &`, then fg: it waits stopped, reading and drawing nothing, until it is
// in the foreground; there it draws its screen before it reads a key.
TEST(JobControl, AToolStartedInTheBackgroundWaitsForTheForeground) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int row;
        int column;
        std::string text;
        std::string answer;
    };
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 250);
    for (const Case& c : {Case{"upgrader", {UPGRADER_PATH}, 15, 13, Question, "n"},
                          Case{"lpindent", {LPINDENT_PATH}, 15, 10, Prompt, "12\r"}}) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.command = c.command;
        options.directory = directory.path();
        options.environment = {{"LPINDENT_DEVICE", "/dev/null"}};
        options.jobControl = true;
        options.background = true;
        PtySession session(options);
        ASSERT_TRUE(stopped(session));
        session.pump(200ms);
        EXPECT_EQ(session.output(), "") << "written from the background";
        // A line typed while it waits, with the answer in it: the shell's, never the tool's.
        session.type("echo " + c.answer.substr(0, 1) + "\r");
        EXPECT_EQ(session.shellReads(), "echo " + c.answer.substr(0, 1) + "\n");
        session.jobToForeground();
        ASSERT_TRUE(session.waitForText(c.row, c.column, c.text)) << session.screen().dump();
        EXPECT_TRUE(session.running());
        session.type(c.answer);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    }
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(250));
}

// At the question Ctrl+Z stops the upgrader as it stops a program in line
// mode, and what the shell reads then is the shell's: back in the foreground
// the question is drawn again. Ctrl+C ends it as N does, as interrupted.
TEST(JobControl, CtrlZAndCtrlCAtTheUpgradersQuestion) {
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 250);
    {
        SCOPED_TRACE("Ctrl+Z");
        SessionOptions options;
        options.command = {UPGRADER_PATH};
        options.directory = directory.path();
        options.jobControl = true;
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(15, 13, Question));
        session.type("\x1a");
        ASSERT_TRUE(stopped(session));
        // The terminal is the shell's again, in its line mode.
        EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
        session.type("history | grep -y y\r");
        EXPECT_EQ(session.shellReads(), "history | grep -y y\n");
        session.screen().feed("\x1b[H\x1b[2J");
        session.jobToForeground();
        ASSERT_TRUE(session.waitForText(15, 13, Question)) << "not drawn again after fg";
        EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(250));
        session.type("n");
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    }
    {
        SCOPED_TRACE("Ctrl+C");
        SessionOptions options;
        options.command = {UPGRADER_PATH};
        options.directory = directory.path();
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(15, 13, Question));
        session.type("\x03");
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
        EXPECT_EQ(session.screen().rowText(15), std::string(80, ' ')) << "not cleared as N does";
        EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    }
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(250));
}

}  // namespace started
