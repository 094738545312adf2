// The tools on terminals of several types (TERM): each gets its own terminfo
// entry's sequences, the screens look the same wherever the terminal can show
// them, and a terminal that cannot address the cursor is refused before
// anything is drawn or read.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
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

constexpr const char* QuestionText = "CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)";
const std::string Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";

SessionOptions onTerminal(std::vector<std::string> command, const std::string& type,
                          const std::string& directory = ".") {
    SessionOptions options;
    options.command = std::move(command);
    options.directory = directory;
    options.environment = {{"TERM", type}, {"LPINDENT_DEVICE", "/dev/null"}};
    return options;
}

// What each entry gives (infocmp), written out here: the colours of lpindent's
// title (15 on 0: only what changes from the 7 on 0 of the clear, right before
// its first letter), the cursor in insert mode, the end of the hand-back after a
// change of shape (CAN, sgr0, smam, the terminal's own shape, cnorm), and sequences the
// terminal must never get.
struct TerminalType {
    const char* type;
    std::string brightTitle;
    std::string insertShape;
    std::string handBack;
    std::vector<std::string> never;
};

std::ostream& operator<<(std::ostream& out, const TerminalType& t) { return out << t.type; }

const std::vector<TerminalType> TerminalTypes = {
    {"xterm-256color",
     "\x1b[97mS",
     "\x1b[2 q",
     "\x18\x1b(B\x1b[m\x1b[?7h\x1b[0 q\x1b[?12l\x1b[?25h",
     {"\x1b[1m"}},
    // No rmam: line wrap stays on.
    {"tmux-256color",
     "\x1b[97mS",
     "\x1b[2 q",
     "\x18\x1b[m\x0f\x1b[0 q\x1b[34h\x1b[?25h",
     {"\x1b[1m", "\x1b[?7l", "\x1b[?7h"}},
    // 8 colours: bright is bold. No Ss: cvvis is the insert shape.
    {"screen",
     "\x1b[1m\x1b[37mS",
     "\x1b[34l",
     "\x18\x1b[m\x0f\x1b[34h\x1b[?25h\x1b[34h\x1b[?25h",
     {"\x1b[97m", "\x1b[?7l", " q"}},
    {"linux",
     "\x1b[1m\x1b[37mS",
     "\x1b[?25h\x1b[?8c",
     "\x18\x1b[m\x0f\x1b[?7h\x1b[?25h\x1b[?0c\x1b[?25h\x1b[?0c",
     {"\x1b[97m", " q"}},
    // No colours, no cursor visibility or shape; padding ($<n>) is not sent.
    {"vt100",
     "\x1b[1mS",
     "",
     "\x18\x1b[m\x0f\x1b[?7h",
     {"\x1b[37m", "\x1b[40m", "\x1b[97m", "\x1b[?25", " q", "$<"}},
};

class OnEachTerminalType : public testing::TestWithParam<TerminalType> {};

TEST_P(OnEachTerminalType, LpindentSendsTheEntrysOwnSequences) {
    const TerminalType& t = GetParam();
    PtySession session(onTerminal({LPINDENT_PATH}, t.type));
    ASSERT_TRUE(session.waitForText(15, 10, Prompt)) << session.screen().dump();
    session.type("\x1b[2~");  // Ins: the insert shape
    if (!t.insertShape.empty()) {
        EXPECT_TRUE(session.waitUntil([&] { return session.output().ends_with(t.insertShape); }))
            << "the insert shape";
    } else {
        session.pump(100ms);
    }
    EXPECT_NE(session.output().find(t.brightTitle), std::string::npos) << session.output();
    session.type("12\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_TRUE(session.output().ends_with(t.handBack)) << "the hand-back";
    for (const std::string& sequence : t.never) {
        EXPECT_EQ(session.output().find(sequence), std::string::npos)
            << testing::PrintToString(sequence);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, OnEachTerminalType, testing::ValuesIn(TerminalTypes),
                         [](const auto& testCase) {
                             std::string name = testCase.param.type;
                             std::erase(name, '-');
                             return name;
                         });

// The question screen, cell for cell and colour for colour (bold shown bright),
// as on xterm.
TEST(TerminalTypes, TheQuestionLooksTheSameOnTmuxScreenAndTheLinuxConsole) {
    auto questionOn = [](const char* type) {
        TemporaryDirectory directory;
        dataset::writeDataSet(directory.path(), 100);
        PtySession session(onTerminal({UPGRADER_PATH}, type, directory.path()));
        EXPECT_TRUE(session.waitForText(15, 13, QuestionText)) << type;
        session.pump(100ms);
        const harness::TerminalEmulator& screen = session.screen();
        std::vector<std::string> shown = screen.textRows();
        for (const auto& rows : {screen.visibleForegroundRows(), screen.backgroundRows()}) {
            shown.insert(shown.end(), rows.begin(), rows.end());
        }
        shown.push_back(screen.cursor().visible ? "cursor shown" : "cursor hidden");
        session.type("n");
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0})) << type;
        return shown;
    };
    const std::vector<std::string> onXterm = questionOn("xterm-256color");
    for (const char* type : {"tmux-256color", "screen", "linux"}) {
        EXPECT_EQ(questionOn(type), onXterm) << type;
    }
}

struct Refusal {
    const char* name;
    std::optional<std::string> type;  // nothing: TERM unset
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const Refusal& r) { return out << r.name; }

// Each refusal says how the tool is used without a screen.
const std::string WithoutScreen =
    "upgrader: to convert without a screen, answer from a pipe: echo Y | upgrader\r\n";

const Refusal Refusals[] = {
    {"Dumb", "dumb",
     std::string("upgrader: TERM=dumb: this terminal cannot move the cursor\r\n") + WithoutScreen},
    {"Unset", std::nullopt,
     std::string(
         "upgrader: TERM is not set: the terminal's type is needed to draw the screen\r\n") +
         WithoutScreen},
    {"Empty", "",
     std::string(
         "upgrader: TERM is not set: the terminal's type is needed to draw the screen\r\n") +
         WithoutScreen},
    {"Unknown", "no-such-terminal",
     std::string("upgrader: TERM=no-such-terminal: unknown terminal type\r\n") + WithoutScreen},
    {"ControlCharacters", "a\x1b[2Jb",
     std::string("upgrader: TERM=a?[2Jb: unknown terminal type\r\n") + WithoutScreen},
};

class UnaddressableTerminal : public testing::TestWithParam<Refusal> {};

// A Y and Enter typed ahead stay unread, and no file is touched.
TEST_P(UnaddressableTerminal, IsRefusedBeforeAnythingIsDrawnOrRead) {
    const Refusal& refusal = GetParam();
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 100);
    const auto before = dataset::snapshot(directory.path());
    SessionOptions options =
        onTerminal({UPGRADER_PATH}, refusal.type.value_or(""), directory.path());
    if (!refusal.type) options.unsetEnvironment = {"TERM"};
    options.typeAhead = "Y\r";
    PtySession session(options);
    const termios mode = session.initialMode();
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    // The terminal's own echo of the typed line, then the message on standard error.
    EXPECT_EQ(session.output(), "Y\r\n" + refusal.message);
    EXPECT_EQ(session.unreadInput(), 2);
    EXPECT_EQ(session.terminalMode().c_lflag, mode.c_lflag);
    EXPECT_EQ(dataset::snapshot(directory.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Types, UnaddressableTerminal, testing::ValuesIn(Refusals),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(UnaddressableTerminal, LpindentIsRefusedToo) {
    PtySession session(onTerminal({LPINDENT_PATH}, "dumb"));
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_EQ(session.output(),
              "lpindent: TERM=dumb: this terminal cannot move the cursor\r\n"
              "lpindent: to send a margin without a screen, give it from a pipe: echo 12 | "
              "lpindent\r\n");
}

}  // namespace
