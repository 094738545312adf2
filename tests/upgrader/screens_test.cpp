// The upgrader's screens and key loop, seen on a real terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"

namespace {

using harness::ExitResult;
using harness::picture;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

// The expected characters of the whole screen while the question stands. Tests compare it row by
// row with `textRows()`, so moving the emblem or frame by one cell here means moving the F cells
// of `QuestionColors` too: the frame has nine blanks before it, and its colour rows have nine 7s
// before the first F.
const std::vector<std::string> QuestionText = picture(R"(




    ┌┐
   ┌┘└┐
   │══│
   │  │  └╥┘
   │▓▓│   ║
   └──┘  ═╩═


         ╔════════════════════════════════════════════════════════╗
         ║                                                        ║
         ║  CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)  ║
         ║                                                        ║
         ╚════════════════════════════════════════════════════════╝
)");

// Foreground colours as hex digits: texts 7, emblem (its written blanks too) and frame 15.
const std::vector<std::string> QuestionColors = picture(R"(
7777777777777777777777777777777777777777777777777777777777777777777777777777777
7777777777777777777777777777777777777777777777777777777777777777777777777777777
7777777777777777777777777777777777777777777777777777777777777777777777777777777
7777777777777777777777777777777777777777777777777777777777777777777777777777777
7777FF
777FFFF
777FFFF
777FFFFFFFFF
777FFFFFFFF
777FFFFFFFFF
7
7
777777777FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF
777777777F77777777777777777777777777777777777777777777777777777777F
777777777F77777777777777777777777777777777777777777777777777777777F
777777777F77777777777777777777777777777777777777777777777777777777F
777777777FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF
)",
                                                        '7');

// The emblem keeps the rows and columns it has in `QuestionText`; the frame now stands to its
// right, after 25 cells.
const std::vector<std::string> CompletionText = picture(R"(




    ┌┐
   ┌┘└┐
   │══│
   │  │  └╥┘             ╔═══════════════════════╗
   │▓▓│   ║              ║                       ║
   └──┘  ═╩═             ║  CONVERSION COMPLETE  ║
                         ║                       ║
                         ╚═══════════════════════╝
)");

// Cells between emblem and frame stay 7 although blanks inside the emblem are F. In the first
// frame row that gives 3 cells of 7, 9 of F for the emblem, 13 of 7 for the gap and 25 of F for
// the frame's top edge.
const std::vector<std::string> CompletionColors = picture(R"(
7
7
7
7
7777FF
777FFFF
777FFFF
777FFFFFFFFF7777777777777FFFFFFFFFFFFFFFFFFFFFFFFF
777FFFFFFFF77777777777777F77777777777777777777777F
777FFFFFFFFF7777777777777F77777777777777777777777F
7777777777777777777777777F77777777777777777777777F
7777777777777777777777777FFFFFFFFFFFFFFFFFFFFFFFFF
)",
                                                          '7');

// An empty drawing leaves the whole screen to the fill, so this stands for a screen without any
// text.
const std::vector<std::string> BlankText = picture("");
// Compared with background rows, where 0 in every cell means the upgrader painted the full screen
// and not just the cells under its text.
const std::vector<std::string> AllBlack = picture("", '0');
// Handed back, the cleared cells carry the terminal's own colours (the
// emulator's default, '?'), so that the shell's screen looks as it had it.
const std::vector<std::string> TerminalsOwn = picture("", '?');

// The upgrader in a directory that holds a release 1.52 set of one entry file.
SessionOptions upgraderIn(const TemporaryDirectory& directory) {
    // The 100 must agree with the `dataSet152(100)` that the tests later compare the directory
    // with; changing one alone makes the untouched-file checks fail.
    dataset::writeDataSet(directory.path(), 100);
    SessionOptions options;
    options.command = {UPGRADER_PATH};
    options.directory = directory.path();
    return options;
}

// Waits for the complete text, so a half-drawn screen doesn't count. Callers assert the result,
// since keys and colour checks make sense only once the question is up.
bool showsQuestion(PtySession& session) {
    return session.waitUntil([&] { return session.screen().textRows() == QuestionText; });
}

TEST(UpgraderQuestion, ShowsTheEmblemAndTheFramedQuestionCellForCell) {
    // Declared before the session and therefore destroyed after it, so the directory object
    // outlives the session that works in it. The other tests keep the same order.
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(showsQuestion(session)) << session.screen().dump();
    EXPECT_EQ(session.screen().foregroundRows(), QuestionColors);
    EXPECT_EQ(session.screen().backgroundRows(), AllBlack);
    EXPECT_FALSE(session.screen().cursor().visible);
    session.type("n");
    // The parentheses around `ExitResult{true, 0}` are needed: the preprocessor would otherwise
    // take the comma inside the braces as a separator of macro arguments.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

TEST(UpgraderQuestion, IgnoresEveryKeyButTheAnswers) {
    struct IgnoredKey {
        const char* name;
        std::string bytes;
    };
    // A hex escape takes in every hex digit that follows it. "\x1by" works because y is not one,
    // but Alt+A written as "\x1ba" would be read as the single number 1ba; such a string has to be
    // split in two literals.
    const std::vector<IgnoredKey> keys = {
        {"Enter", "\r"},
        {"Esc", "\x1b"},
        {"space", " "},
        {"letter", "a"},
        {"capital", "Q"},
        {"digit", "7"},
        {"F1", "\x1bOP"},
        {"F12", "\x1b[24~"},
        {"Shift+F1", "\x1b[1;2P"},
        {"Up", "\x1b[A"},
        {"Left", "\x1b[D"},
        {"PgDn", "\x1b[6~"},
        {"Backspace", "\x7f"},
        {"Tab", "\t"},
        {"Alt+Y", "\x1by"},
        {"Alt+N", "\x1bn"},
        {"accented", "\xc3\xa9"},
        {"unknown sequence", "\x1b[99~"},
    };
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(showsQuestion(session));
    for (const IgnoredKey& key : keys) {
        // Counting output bytes catches what the picture can't show: a redraw of the same screen
        // leaves text and colours equal but makes the output grow.
        const std::size_t before = session.output().size();
        session.type(key.bytes);
        // The pause gives the upgrader time to react, and it keeps the keys apart: without it the
        // lone Esc and the space after it could arrive together and look like one sequence.
        session.pump(120ms);
        EXPECT_TRUE(session.running()) << key.name;
        EXPECT_EQ(session.screen().textRows(), QuestionText) << key.name;
        EXPECT_EQ(session.screen().foregroundRows(), QuestionColors) << key.name;
        EXPECT_EQ(session.output().size(), before) << key.name << " changed the terminal";
    }
    EXPECT_EQ(session.screen().bells(), 0);
    // Compared inside `EXPECT_TRUE` so that a failure prints the short message and not the
    // contents of both sets.
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100))
        << "a data file was touched";
    // A plain answer must still work after all the ignored keys, which shows that none of them
    // left a sequence half read.
    session.type("N");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

class UpgraderNo : public testing::TestWithParam<const char*> {};

TEST_P(UpgraderNo, ClearsTheScreenTouchesNoFileAndEnds) {
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(showsQuestion(session));
    session.type(GetParam());
    // The exit comes first because the screen is judged as the upgrader leaves it, after its last
    // output.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(session.screen().textRows(), BlankText);
    EXPECT_EQ(session.screen().foregroundRows(), TerminalsOwn);
    EXPECT_EQ(session.screen().backgroundRows(), TerminalsOwn);
    // Rows and columns count from 1, so this is the top left corner.
    EXPECT_EQ(session.screen().cursor().row, 1);
    EXPECT_EQ(session.screen().cursor().column, 1);
    EXPECT_TRUE(session.screen().cursor().visible) << "the cursor is handed back shown";
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100))
        << "a data file was touched";
}

INSTANTIATE_TEST_SUITE_P(Answers, UpgraderNo, testing::Values("N", "n"));

class UpgraderYes : public testing::TestWithParam<const char*> {};

TEST_P(UpgraderYes, ShowsTheCompletionScreenThenClearsItInTheTerminalsColours) {
    TemporaryDirectory directory;
    PtySession session(upgraderIn(directory));
    ASSERT_TRUE(showsQuestion(session));
    session.type(GetParam());
    // The completion screen goes away without a key, so it has to be caught while it is up; the
    // checks on its colours and cursor must stay ahead of `waitForExit`.
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().textRows() == CompletionText; }))
        << session.screen().dump();
    EXPECT_EQ(session.screen().foregroundRows(), CompletionColors);
    EXPECT_EQ(session.screen().backgroundRows(), AllBlack);
    EXPECT_FALSE(session.screen().cursor().visible);
    EXPECT_TRUE(session.running()) << "the completion screen stays for a moment";

    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(session.screen().textRows(), BlankText);
    EXPECT_EQ(session.screen().foregroundRows(), TerminalsOwn);
    EXPECT_EQ(session.screen().backgroundRows(), TerminalsOwn);
    EXPECT_EQ(session.screen().cursor().row, 1);
    EXPECT_EQ(session.screen().cursor().column, 1);
    EXPECT_TRUE(session.screen().cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpgraderYes, testing::Values("Y", "y"));

// The question isn't waited for here, as the answer is already there when the upgrader starts and
// the question may be gone before it is seen.
TEST(UpgraderTypeAhead, AYTypedBeforeTheStartIsTheAnswer) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    options.typeAhead = "Y";
    PtySession session(options);
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().textRows() == CompletionText; }))
        << session.screen().dump();
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

TEST(UpgraderTypeAhead, KeysLeftUnreadAreNotLeftForTheShell) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    options.typeAhead = "yes\r";  // Y answers; "es" and Enter must not reach the shell
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    // Input still queued after the exit would be read by the next program on the terminal; zero
    // means that the "es" and Enter were consumed or discarded.
    EXPECT_EQ(session.unreadInput(), 0);
}

TEST(UpgraderRedirectedInput, AnswersByteByByteWithoutDecodingSequences) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    // Taken one byte at a time, x and ESC are ignored and y is the answer. Decoded as keys, ESC y
    // would be Alt+Y, which the question ignores, and the input would end unanswered.
    options.standardInput = "x\x1by";  // on a terminal ESC y would be Alt+Y
    PtySession session(options);
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().textRows() == CompletionText; }))
        << session.screen().dump();
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(session.screen().textRows(), BlankText);
    EXPECT_EQ(session.screen().backgroundRows(), TerminalsOwn);
}

TEST(UpgraderRedirectedInput, EndingWithoutAnAnswerEndsAtOnceTouchingNoFile) {
    TemporaryDirectory directory;
    SessionOptions options = upgraderIn(directory);
    // Holds neither y nor n in either case, so the upgrader reaches the end of its input with the
    // question still open.
    options.standardInput = "abc 123\r\n";
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    // Unlike after N, the question stays on the screen; the cursor is shown again all the same.
    EXPECT_EQ(session.screen().textRows(), QuestionText);
    EXPECT_TRUE(session.screen().cursor().visible);
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100))
        << "a data file was touched";
}

}  // namespace
