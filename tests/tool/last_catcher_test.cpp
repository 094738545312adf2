// Whatever a tool's flow throws ends in one place, after the terminal is handed
// back: a fatal error as its report, and anything else as an internal error,
// never as a terminal left raw.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/harness/pty_session.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using namespace std::chrono_literals;

struct Thrown {
    const char* name;
    std::string diagnostic;  // the line on standard error
    bool reported = false;   // a report on the screen, and its key wait
};

std::ostream& operator<<(std::ostream& out, const Thrown& thrown) { return out << thrown.name; }

class LastCatcher : public testing::TestWithParam<Thrown> {};

TEST_P(LastCatcher, HandsTheTerminalBackAndExitsOne) {
    SessionOptions options;
    options.command = {THROWING_TOOL_PATH, GetParam().name};
    PtySession session(options);  // the keyboard on the terminal too: raw mode
    if (GetParam().reported) {
        ASSERT_TRUE(session.waitForText(13, 1, "Hit any key to return to system"))
            << session.screen().dump();
        EXPECT_TRUE(session.pressUntilExit());
    }
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_TRUE(session.output().ends_with(GetParam().diagnostic + "\r\n")) << session.output();
    EXPECT_NE(session.output().find("ABOUT TO THROW"), std::string::npos);
    EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    EXPECT_EQ(session.screen().cursor().visible, true);
}

INSTANTIATE_TEST_SUITE_P(
    Flows, LastCatcher,
    testing::Values(
        Thrown{"fatal", "throwing_tool: a file: it failed (Device I/O error at 7E57:0002)", true},
        Thrown{"bad_alloc", "throwing_tool: Out of memory at 7E57:0001", true},
        Thrown{"out_of_range", "throwing_tool: internal error: a position past the end"},
        Thrown{"unknown", "throwing_tool: internal error: an exception of an unknown kind"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
