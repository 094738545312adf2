// The screen is for a person: a tool run from a script, with neither standard
// stream a terminal, or started in the background, writes nothing to the
// terminal it was started from, whatever TERM says; a job sent on in the
// background draws nothing until it is in the foreground again.
#include <gtest/gtest.h>

#include <sstream>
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

// How often the process has given up the processor, as the kernel counts it.
long contextSwitches(pid_t pid) {
    std::istringstream status(harness::readFile("/proc/" + std::to_string(pid) + "/status"));
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// However a tool waiting for a key gets back to the foreground, it is in raw
// mode there and repaints the whole screen: stopped from outside (kill -TSTP),
// or by Ctrl+Z at the upgrader's question, then fg; or stopped, sent on with bg
// (where, waiting for a key, it stops again and draws nothing), then fg. A
// shell's fg of a running job sends it no signal; of a stopped one, SIGCONT.
TEST(JobControl, EveryWayBackToTheForegroundRepaintsInRawMode) {
    struct Tool {
        const char* name;
        std::vector<std::string> command;
        int row, column;
        std::string text;
        std::string answer;
    };
    struct Way {
        const char* name;
        bool ctrlZ;       // else kill -TSTP from outside
        bool background;  // bg before the fg
    };
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 100);
    const Tool tools[] = {
        {"the upgrader", {UPGRADER_PATH}, 15, 13, "CONVERT TALLY VAULT 1.52 DATA", "n"},
        {"lpindent", {LPINDENT_PATH}, 15, 10, Prompt, "12\r"},
    };
    const Way ways[] = {{"kill -TSTP, fg", false, false},
                        {"kill -TSTP, bg, fg", false, true},
                        {"Ctrl+Z, fg", true, false}};
    const auto raw = [](const termios& mode) { return (mode.c_lflag & (ICANON | ECHO)) == 0; };
    for (const Tool& tool : tools) {
        for (const Way& way : ways) {
            // Ctrl+Z is lpindent's ordinary key, as its line editor has it.
            if (way.ctrlZ && tool.command.front() == LPINDENT_PATH) continue;
            SCOPED_TRACE(std::string(tool.name) + ": " + way.name);
            SessionOptions options;
            options.command = tool.command;
            options.directory = directory.path();
            options.environment = {{"LPINDENT_DEVICE", "/dev/null"}};
            options.jobControl = true;
            PtySession session(options);
            ASSERT_TRUE(session.waitForText(tool.row, tool.column, tool.text));
            EXPECT_TRUE(raw(session.terminalMode()));
            if (way.ctrlZ) {
                session.type("\x1a");
            } else {
                session.sendSignal(SIGTSTP);
            }
            const auto stopped = [&] { return harness::processStat(session.pid()).state == 'T'; };
            ASSERT_TRUE(session.waitUntil(stopped));
            EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag)
                << "stopped without the terminal's own mode";
            if (way.background) {
                // Continued in the background, it runs (its switches grow) and
                // stops again for the terminal.
                const long switches = contextSwitches(session.pid());
                session.jobToBackground();
                ASSERT_TRUE(session.waitUntil(
                    [&] { return contextSwitches(session.pid()) > switches && stopped(); }));
                const std::size_t drawn = session.output().size();
                session.pump(300ms);
                EXPECT_EQ(session.output().size(), drawn) << "drawn in the background";
                EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
            }
            // As a shell would: the screen was left to it, and is cleared before fg.
            session.screen().feed("\x1b[0m\x1b[H\x1b[2J$ ");
            session.jobToForeground();
            ASSERT_TRUE(session.waitForText(tool.row, tool.column, tool.text))
                << "not repainted in the foreground\n"
                << session.screen().dump();
            EXPECT_TRUE(raw(session.terminalMode())) << "not in raw mode in the foreground";
            session.type(tool.answer);
            EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
        }
    }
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
