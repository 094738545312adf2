// The screen is for a person: a tool run from a script, with neither standard
// stream a terminal, or started in the background, writes nothing to the
// terminal it was started from, whatever TERM says; a job sent on in the
// background draws nothing until it is in the foreground again.
#include <gtest/gtest.h>

#include <string>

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
                    Headless{"ABackgroundJob", "xterm-256color", false, true},
                    Headless{"ABackgroundJobOnADumbTerminal", "dumb", false, true}),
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
