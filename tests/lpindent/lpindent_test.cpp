// lpindent on a pseudo-terminal, with another pseudo-terminal as its printer:
// the test reads the printer's side and gets every byte as the printer would.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "errors/fatal_error.h"
#include "tests/harness/pty_session.h"
#include "tests/lpindent/margin_session.h"
#include "tests/lpindent/pty_printer.h"
#include "tests/lpindent/short_patience.h"

namespace {

using harness::ExitResult;
using harness::picture;
using harness::PtyPrinter;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

using margin_session::Prompt;
// The note is 59 characters long and stands in columns 5 to 63 of row 17. The row checks further
// down cut it with substr and pad with 80 - 63 blanks, so a change of wording changes those
// numbers too.
const std::string Note = "[NOTE:  ENTER ZERO FOR THE DEFAULT SETTING ON THE LASERJET]";

// picture pads this to 25 rows of 80 blanks. The title falls on row 10 from column 15, the prompt
// on row 15 from column 10 and the note on row 17 from column 5.
const std::vector<std::string> MarginScreen = picture(R"(









              SET THE LEFT MARGIN ON YOUR LASERJET

                  FIRST, TURN ON YOU PRINTER!


         ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN:

    [NOTE:  ENTER ZERO FOR THE DEFAULT SETTING ON THE LASERJET]
)");

// Foreground colours: the title and the prompt 15, the other texts and the rest 7.
const std::vector<std::string> MarginColors = [] {
    // An empty picture filled with '7' gives 25 rows of 80 sevens, over which the two bright runs
    // are laid.
    std::vector<std::string> rows = picture("", '7');
    // Rows and columns are counted from 1 on the screen and from 0 in the strings, hence each - 1.
    // The 36 characters cover columns 15 to 50.
    rows[10 - 1].replace(15 - 1, 36, 36, 'F');
    // The visible prompt has 47 characters; the 48th is the blank after its colon, in column 57,
    // so the answer begins in column 58.
    rows[15 - 1].replace(10 - 1, 48, 48, 'F');
    return rows;
}();

// Returned by value, so a test can add its own input, output or environment before it starts the
// session.
SessionOptions lpindentWith(const std::string& printer) {
    SessionOptions options;
    options.command = {LPINDENT_PATH};
    options.environment = {{"LPINDENT_DEVICE", printer}};
    return options;
}

// Tests call this before typing, so that the keys meet the program's own line input and not the
// terminal's earlier mode, which the type-ahead test covers.
bool showsPrompt(PtySession& session) { return session.waitForText(15, 10, Prompt); }

// The bytes expected for a short answer: "12" gives ESC, "&a12L", CR, LF. This holds while the
// line stays under 80 columns; longer answers gain line breaks, so Answers spells out their bytes
// in full.
std::string command(const std::string& text) { return "\x1b&a" + text + "L\r\n"; }

TEST(LpindentScreen, WhileThePromptWaits) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    // showsPrompt returns as soon as row 15 matches. The extra time lets the rest of the screen
    // and the cursor's shape arrive before they are compared.
    session.pump(100ms);
    EXPECT_EQ(session.screen().textRows(), MarginScreen);
    EXPECT_EQ(session.screen().foregroundRows(), MarginColors);
    // Colour 0 here is a black the program has set; a cell left in the terminal's default
    // background would read '?'.
    EXPECT_EQ(session.screen().backgroundRows(), picture("", '0'));
    const harness::EmulatedCursor cursor = session.screen().cursor();
    EXPECT_EQ(cursor.row, 15);
    // The prompt starts in column 10 and takes 48 cells, so input starts at 10 + 48 = 58.
    EXPECT_EQ(cursor.column, 58);
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.shape, 2) << "an underline in overwrite mode";
    EXPECT_EQ(printer.received(), "") << "the printer is not touched before the answer";

    session.type("12\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(session.screen().textRows(), picture(""));
    // Handed back in the terminal's own colours (the emulator's default, '?').
    EXPECT_EQ(session.screen().foregroundRows(), picture("", '?'));
    EXPECT_EQ(session.screen().backgroundRows(), picture("", '?'));
    EXPECT_EQ(session.screen().cursor().row, 1);
    EXPECT_EQ(session.screen().cursor().column, 1);
    EXPECT_EQ(session.screen().cursor().shape, 1) << "the usual cursor shape comes back";
    EXPECT_EQ(printer.received(), command("12"));
}

// One answer and the exact bytes it must produce. The name becomes part of the test's name, so it
// has to be unique and made of letters, digits or underscores; typed leaves out the Enter, which
// the test adds.
struct Answer {
    std::string name;
    std::string typed;
    std::string printed;
};

// GoogleTest prints a failing parameter through this; without it the struct would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Answer& answer) { return out << answer.name; }

// Repeats 0 to 9, so digits(12) is "012345678901" and a lost or moved character shows up in a
// comparison.
std::string digits(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + i % 10);
    return text;
}

// The printer line is 80 columns wide. ESC takes none, so "&a" leaves the column at 2. 76 digits
// and the L end at 79; with 77 the L fills column 80, which adds a CR LF before the final one. 78
// digits fill the line themselves and push the L down. 79 would end at 81, so a break comes first.
// The \x01 counts in that test of length (2 + 79 = 81) but not in the column, so its line ends at
// 79 with a single CR LF.
const std::vector<Answer> Answers = {
    {"Twelve", "12", "\x1b&a12L\r\n"},
    {"Zero", "0", "\x1b&a0L\r\n"},
    {"EnterAlone", "", "\x1b&aL\r\n"},
    {"BlanksAroundSeven", "   7   ", "\x1b&a7L\r\n"},
    {"Letters", "abc", "\x1b&aabcL\r\n"},
    {"QuotedComma", "\"1,5\"", "\x1b&a1,5L\r\n"},
    {"SeventySix", digits(76), "\x1b&a" + digits(76) + "L\r\n"},
    {"SeventySeven", digits(77), "\x1b&a" + digits(77) + "L\r\n\r\n"},
    {"SeventyEight", digits(78), "\x1b&a" + digits(78) + "\r\nL\r\n"},
    {"SeventyNine", digits(79), "\x1b&a\r\n" + digits(79) + "L\r\n\r\n"},
    {"TwoHundred", digits(200),
     "\x1b&a\r\n" + digits(80) + "\r\n" + digits(200).substr(80, 80) + "\r\n" +
         digits(200).substr(160) + "L\r\n"},
    {"ControlCharacterIsSentButNotCounted", "\x01" + digits(78),
     "\x1b&a\r\n\x01" + digits(78) + "L\r\n"},
};

class PrinterBytes : public testing::TestWithParam<Answer> {};

// Compares the whole stream, not a part of it, so an extra or missing line break fails as surely
// as a wrong digit.
TEST_P(PrinterBytes, AreTheMarginCommandExactly) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    session.type(GetParam().typed + "\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), GetParam().printed);
}

// The lambda names each case after its Answer instead of its index, so a failure or a filter reads
// PrinterBytes...Twelve.
INSTANTIATE_TEST_SUITE_P(Answers, PrinterBytes, testing::ValuesIn(Answers),
                         [](const auto& testCase) { return testCase.param.name; });

// Keys to type and the margin they must leave. LeftInsBackspace, for example: "12", Left puts the
// cursor on the 2, Ins turns on insert mode, x gives "1x2", End goes behind the 2 and Backspace
// removes it, leaving "1x".
struct Editing {
    std::string name;
    std::string keys;
    std::string value;
    std::string keysAfterAPause = "";  // once a lone Esc has timed out
};

std::ostream& operator<<(std::ostream& out, const Editing& editing) { return out << editing.name; }

// Editing with the bytes a terminal really sends.
const std::vector<Editing> Editings = {
    {"LeftInsBackspace", "12\x1b[D\x1b[2~x\x1b[F\x7f", "1x"},
    {"ApplicationModeArrowsAndHome", "345\x1bOD\x1bOD9\x1b[H8", "895"},
    {"DelAndEnd", "abc\x1b[1~\x1b[3~\x1b[4~d", "bcd"},
    {"CtrlLeftAndCtrlEnd", "one two\x1b[1;5D\x1b[1;5F", "one"},
    {"LoneEscErasesTheLine", "999\x1b", "7", "7"},
    {"CtrlHIsBackspace", "56\x08", "5"},
    {"CtrlBackspaceTypesCode127", "5\x1b[127;5u", "5\x7f"},
};

class TerminalEditing : public testing::TestWithParam<Editing> {};

TEST_P(TerminalEditing, GivesTheValue) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    session.type(GetParam().keys);
    // A lone Esc is told from the start of a key sequence by the silence after it. Without this
    // pause the Esc and the following 7 could be read together.
    session.pump(150ms);
    // Empty for the cases without a lone Esc, so just the Enter follows there.
    session.type(GetParam().keysAfterAPause);
    session.type("\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), command(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalEditing, testing::ValuesIn(Editings),
                         [](const auto& testCase) { return testCase.param.name; });

// A terminal whose Left and Home only its own terminfo entry knows.
TEST(LpindentKeys, ComeFromTheTerminalsOwnEntryToo) {
    // Declared before the session, so it is destroyed after it and the compiled entry exists for
    // as long as the program runs.
    TemporaryDirectory terminfo;
    // Left becomes ESC [99z and Home ESC {H, sequences xterm does not send for these keys; the
    // remaining capabilities come from xterm-256color through use=.
    harness::writeFile(terminfo.file("entry.src"),
                       "tally-test|keys outside the usual sequences,\n"
                       "\tkcub1=\\E[99z, khome=\\E{H, use=xterm-256color,\n");
    // tic's -o writes the compiled entry into the temporary directory, not the user's or the
    // system's terminfo database.
    const std::string compile =
        "tic -x -o " + terminfo.path() + " " + terminfo.file("entry.src") + " 2>/dev/null";
    // Stops the test here, since without the compiled entry the program would start on an unknown
    // terminal type.
    ASSERT_EQ(std::system(compile.c_str()), 0);
    PtyPrinter printer;
    SessionOptions options = lpindentWith(printer.path());
    // TERMINFO points the terminfo lookup at the private directory, and the TERM given below
    // replaces the harness's xterm-like default.
    options.environment.push_back({"TERMINFO", terminfo.path()});
    options.environment.push_back({"TERM", "tally-test"});
    PtySession session(options);
    ASSERT_TRUE(showsPrompt(session));
    session.type("12\x1b[99z9\x1b{H8\r");  // 12, Left, 9 over the 2, Home, 8 over the 1
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), command("89"));
}

TEST(LpindentLineInput, TheLineFollowsEveryChangeOnTheScreen) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    // Two Lefts from behind the 3 put the cursor on the 2, in column 59; Ins then switches to
    // insert mode.
    session.type("123\x1b[D\x1b[D\x1b[2~");
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().cursor().shape == 1; }))
        << "a block in insert mode";
    EXPECT_TRUE(session.waitForText(15, 58, "123 "));
    EXPECT_EQ(session.screen().cursor().column, 59);
    session.type("x\x1b[3~");  // insert x, delete the 2
    // Inserting x gives "1x23" and Del takes the 2. The blank after the 3 shows that the cell the
    // longer line had used was cleared.
    ASSERT_TRUE(session.waitForText(15, 58, "1x3 ")) << session.screen().dump();
    session.type(std::string(30, 'w'));  // past column 80: continues on row 16
    ASSERT_TRUE(session.waitForText(16, 1, "www")) << session.screen().dump();
    // The x stands in column 59, so the w's fill columns 60 to 80, which is 21 of them; the other
    // nine and the pushed 3 go on to row 16.
    EXPECT_EQ(session.screen().rowText(15).substr(57), "1x" + std::string(21, 'w'));
    session.type("\x1b");
    // Esc has to clear the continuation row too. Waiting for it also keeps the Esc apart from the
    // bytes typed next.
    ASSERT_TRUE(session.waitUntil([&] {
        return session.screen().rowText(16) == std::string(80, ' ');
    })) << session.screen().dump();
    EXPECT_EQ(session.screen().rowText(15).substr(57), std::string(23, ' '));
    // Ctrl+G sounds the bell; the count of one below shows that none of the earlier edits beeped.
    session.type("\x07\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(session.screen().bells(), 1);
}

TEST(LpindentLineInput, ATabCutShortAtTheLimitIsShownAtOnce) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    // 250 characters, then five blanks inserted at the start by a Tab that beeps.
    session.type(std::string(250, 'x') + "\x1b[H\x1b[2~\t");
    // Nothing typed after the Tab redraws the line: the blanks are there only if
    // the Tab itself drew them.
    EXPECT_TRUE(session.waitForText(15, 58, "     x")) << session.screen().dump();
    // The line holds 255 characters: 250 are there, so the Tab can insert just five blanks and
    // beeps for the rest.
    EXPECT_TRUE(session.waitUntil([&] { return session.screen().bells() == 1; }));
    session.type("\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
}

TEST(LpindentLineInput, TheLastCharacterFitsAndThe256thBeeps) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    session.type(std::string(256, '7'));
    // The bell tells that the 256th key has been handled, so the Enter comes after the refusal.
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().bells() == 1; }));
    session.type("\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    const std::string printed = printer.received();
    // Counting sevens leaves out the command's own characters and the line breaks put in every 80
    // columns.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '7'), 255);
}

TEST(LpindentLineInput, RedoFromStartLandsOnTheNoteAndThePromptFollows) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    // Unquoted, the comma makes two values where one is asked for, so the answer is refused and
    // asked again.
    session.type("1,5\r");
    ASSERT_TRUE(session.waitForText(18, 1, Prompt)) << session.screen().dump();
    const harness::TerminalEmulator& screen = session.screen();
    // After nine columns of margin, a prompt of 48 and an answer of 3, 20 blanks fill the row to
    // column 80.
    EXPECT_EQ(screen.rowText(15).substr(9), Prompt + "1,5" + std::string(80 - 9 - 48 - 3, ' '));
    EXPECT_EQ(screen.rowText(16), std::string(80, ' '));
    // The 15 characters of "Redo from start" overwrite columns 1 to 15. The note began in column
    // 5, so its first 11 characters are gone and the rest still shows from column 16 to 63.
    EXPECT_EQ(screen.rowText(17), "Redo from start" + Note.substr(11) + std::string(80 - 63, ' '));
    // The new text is in the bright colour 15, while what is left of the note keeps its 7.
    EXPECT_EQ(screen.foreground(17, 1), 15);
    EXPECT_EQ(screen.foreground(17, 16), 7);
    EXPECT_EQ(screen.cursor().row, 18);
    // The repeated prompt starts in column 1, not 10, so input starts at 1 + 48 = 49.
    EXPECT_EQ(screen.cursor().column, 49);
    EXPECT_EQ(printer.received(), "");
    session.type("7\r");
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), command("7"));
}

TEST(LpindentBreak, CtrlCEndsWithoutOpeningThePrinter) {
    TemporaryDirectory directory;
    // Opening this path would fail with a report of its own.
    PtySession session(lpindentWith(directory.file("no-printer")));
    const termios before = session.initialMode();
    ASSERT_TRUE(showsPrompt(session));
    session.type("12\x1b[D\x1b[D");
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().cursor().column == 58; }))
        << "the keys were not echoed: " << session.screen().dump();
    session.type("\x03");
    ASSERT_TRUE(session.waitForText(16, 1, "Hit any key to return to system"))
        << session.screen().dump();
    // The two Lefts were aimed at the 1, yet *Break* follows the whole answer instead of
    // overwriting it. 2 + 7 characters leave 14 of the row's last 23 cells blank.
    EXPECT_EQ(session.screen().rowText(15).substr(57), "12*Break*" + std::string(14, ' '));
    EXPECT_TRUE(session.running());
    EXPECT_TRUE(session.pressUntilExit("q"));
    // 130 is the shell's convention for an interrupt, 128 + SIGINT (2). The true says that the
    // program exited by itself and was not killed by the signal.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
    // c_lflag holds the echo, line-editing and signal-key switches, which the shell needs back as
    // they were.
    EXPECT_EQ(session.terminalMode().c_lflag, before.c_lflag);
    EXPECT_TRUE(session.screen().cursor().visible);
    // The shell goes on at the start of a clean line below the tool's last text.
    int lastText = 0;
    // Each row with text replaces the one before, so lastText ends as the lowest such row.
    for (int row = 1; row <= 25; ++row) {
        if (session.screen().rowText(row).find_first_not_of(' ') != std::string::npos)
            lastText = row;
    }
    EXPECT_EQ(session.screen().rowText(lastText + 1), std::string(80, ' '));
    EXPECT_EQ(session.screen().cursor().row, lastText + 1);
    EXPECT_EQ(session.screen().cursor().column, 1);
}

TEST(LpindentBreak, BreakIsWrittenRightAtTheCursorAcrossTheRowsEnd) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    session.type(std::string(19, '5'));  // the cursor in column 77: four columns left
    ASSERT_TRUE(session.waitUntil([&] { return session.screen().cursor().column == 77; }))
        << "the keys were not echoed: " << session.screen().dump();
    session.type("\x03");
    ASSERT_TRUE(session.waitForText(16, 1, "ak*")) << session.screen().dump();
    // Columns 77 to 80 take "*Bre" and "ak*" wraps to row 16, which is why the next message stands
    // on row 17 here and not on 16.
    EXPECT_EQ(session.screen().rowText(15).substr(76), "*Bre");
    ASSERT_TRUE(session.waitForText(17, 1, "Hit any key to return to system"));
    EXPECT_TRUE(session.pressUntilExit("q"));
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
}

TEST(LpindentTypeAhead, AnEnterTypedBeforeTheStartEndsTheLine) {
    // Typed while the terminal was cooked, which turned the Enter into LF.
    PtyPrinter printer;
    SessionOptions options = lpindentWith(printer.path());
    options.typeAhead = "12\r";
    PtySession session(options);
    // No wait for the prompt: the answer is already there, so the program may finish and clear the
    // screen before a prompt could be seen.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), command("12"));
}

TEST(LpindentBreak, AnInterruptFromOutsideIsCtrlBreak) {
    PtyPrinter printer;
    PtySession session(lpindentWith(printer.path()));
    ASSERT_TRUE(showsPrompt(session));
    session.type("34");
    // The signal does not queue behind the typed bytes, so the test waits until both digits have
    // been read and echoed.
    ASSERT_TRUE(session.waitForText(15, 58, "34")) << session.screen().dump();
    session.sendSignal(SIGINT);
    ASSERT_TRUE(session.waitForText(15, 58, "34*Break*")) << session.screen().dump();
    EXPECT_TRUE(session.pressUntilExit("q"));
    // A SIGINT left to its default action would give exited = false and status 2; this expects an
    // ordinary exit with 130.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
    EXPECT_EQ(printer.received(), "");
}

// From a pipe or a file each byte is a key, and a line ends as lines end
// there: at CR, at LF, and at a CR LF once.
TEST(LpindentRedirectedInput, EachByteIsAKeyAndALineEndsAtCrOrLfOrBoth) {
    // Input bytes and the margin they must print. The Backspace case is written as two literals
    // because \x08 followed directly by 23 would be read as one longer hex escape.
    const std::pair<const char*, const char*> inputs[] = {
        {"12\n", "12"},
        {"12\r\n", "12"},
        {"12\r", "12"},
        {"1\x08"
         "23\n",
         "23"},                 // Ctrl+H is Backspace
        {"1,5\r\n7\r\n", "7"},  // the LF of a CR LF starts no empty line after Redo
        {"1,5\n\n", ""},        // but a second LF is an empty line
    };
    // Each input gets a fresh printer and program, so the bytes compared come from that input
    // alone.
    for (const auto& [input, margin] : inputs) {
        PtyPrinter printer;
        SessionOptions options = lpindentWith(printer.path());
        options.standardInput = input;
        PtySession session(options);
        // PrintToString shows CR, LF and control characters as escapes in the failure message.
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0})) << testing::PrintToString(input);
        EXPECT_EQ(printer.received(), command(margin)) << testing::PrintToString(input);
    }
    // As a shell pipes it.
    PtyPrinter printer;
    SessionOptions options = lpindentWith(printer.path());
    // A pipeline's status is that of its last command, so the exit status bash returns is the one
    // lpindent gave.
    options.command = {"bash", "-c", std::string("echo 12 | ") + LPINDENT_PATH};
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
    EXPECT_EQ(printer.received(), command("12"));
}

// From a pipe, with standard output redirected, the last word goes to standard
// output as a report does: the input ending before its line does, or a break.
TEST(LpindentRedirectedInput, AnEndOrABreakBeforeTheLineIsWrittenToStandardOutput) {
    struct Case {
        const char* input;
        int exit;
        std::string written;
    };
    // Without a line end, "12" is no answer: the error begins on a new line and exits with 1.
    // Ctrl+C writes just *Break*, with no line break around it, and exits with 130.
    const Case cases[] = {
        {"12", 1, "\r\nInput past end of file in module LPINDENT at address 2B41:0110\r\n"},
        {"12\x03", 130, "*Break*"},
    };
    for (const Case& c : cases) {
        PtyPrinter printer;
        TemporaryDirectory directory;
        SessionOptions options = lpindentWith(printer.path());
        options.standardInput = c.input;
        options.standardOutputFile = directory.file("stdout");
        PtySession session(options);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, c.exit})) << c.input;
        // An exact match, so neither the drawn screen nor a "Hit any key" message may appear in
        // the redirected output.
        EXPECT_EQ(harness::readFile(directory.file("stdout")), c.written) << c.input;
        EXPECT_EQ(printer.received(), "") << c.input;
    }
}

TEST(LpindentPrinter, NoPrinterIsReportedAfterTheAnswerOnTheKeptScreen) {
    TemporaryDirectory directory;
    harness::writeFile(directory.file("regular-file"), "");
    // A missing path, a regular file and a directory must give the same report, though the last
    // two exist.
    for (const std::string& device :
         {directory.file("missing"), directory.file("regular-file"), directory.path()}) {
        PtySession session(lpindentWith(device));
        ASSERT_TRUE(showsPrompt(session));
        session.type("12\r");
        // This row comes after the report on row 17, so once it shows, the rows above can be
        // compared.
        ASSERT_TRUE(session.waitForText(19, 1, "Hit any key to return to system")) << device;
        const std::string report = "Device unavailable in module LPINDENT at address 2B41:0210";
        // The report is 58 characters long and covers the note up to column 58. The note starts
        // four columns in, so its remainder begins at index 58 - 4 = 54: "RJET]", up to column 63.
        EXPECT_EQ(session.screen().rowText(17),
                  report + Note.substr(report.size() - 4) + std::string(80 - 63, ' '))
            << device;
        EXPECT_EQ(session.screen().rowText(15).substr(9), Prompt + "12" + std::string(21, ' '));
        EXPECT_EQ(session.screen().rowText(10).substr(14, 36),
                  "SET THE LEFT MARGIN ON YOUR LASERJET");
        EXPECT_TRUE(session.pressUntilExit("q")) << device;
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1})) << device;
    }
}

TEST(LpindentPrinter, AFullDeviceIsOutOfPaper) {
    TemporaryDirectory directory;
    // /dev/full can be opened, but writes to it fail with ENOSPC, so the error comes from writing
    // and not from opening as in the test above.
    SessionOptions options = lpindentWith("/dev/full");
    options.standardOutputFile = directory.file("stdout");
    PtySession session(options);
    // The prompt reaches the emulator although standard output goes to a file, so the screen is
    // not drawn through standard output.
    ASSERT_TRUE(showsPrompt(session));
    session.type("12\r");
    // No key is pressed here: with standard output redirected the report goes there and the
    // program ends without waiting.
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_EQ(harness::readFile(directory.file("stdout")),
              "\r\nOut of paper in module LPINDENT at address 2B41:0220\r\n");
}

// The printer's patience, shortened for the test: what a printer that takes no
// byte meets once it has passed.
TEST(LpindentPrinter, APrinterThatTakesNoBytesTimesOut) {
    PtyPrinter printer;
    printer.stall();
    const std::optional<console::FatalError> failure = short_patience::failureOn(printer.path());
    // An assertion, since the lines below dereference the optional.
    ASSERT_TRUE(failure.has_value()) << "no timeout";
    EXPECT_EQ(console::reportText(*failure, "LPINDENT"),
              "Device timeout in module LPINDENT at address 2B41:0224");
    // The diagnostic names the device and the 300 ms it waited, which the one-line report above
    // leaves out.
    EXPECT_EQ(failure->diagnostic("lpindent"),
              "lpindent: " + printer.path() +
                  ": took no byte for 300 ms (Device timeout at 2B41:0224)\n");
}

}  // namespace
