// The tools' command lines and the line each writes on standard error after a
// fatal error, seen from a pseudo-terminal as a user at a shell would.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::readFile;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

// Runs the two tools as child processes and checks what a caller can observe: the exit status,
// standard output, the text on the terminal and the files left behind. The parameterized suite
// takes its cases from one constant table, while the other tests loop over small local ones. In
// the pseudo-terminal tests that check diagnostics, standard output goes to a file, so the
// terminal shows standard error and the echo of typed keys. Such a test fills in its session
// options first, because the session is built from them, and then waits for the exit before it
// judges the output. Each test makes its own temporary directories, so no files are shared between
// tests.
struct Arguments {
    const char* name;
    const char* tool;
    // The arguments after the program's path; the test puts the path in front itself.
    std::vector<std::string> words;
    // In the table, 0 goes with an answer, 1 with a directory that is not there and 2 with an
    // argument the tool does not accept.
    int status;
    const char* standardOutputStart;  // what standard output begins with
    const char* terminalStart;        // what standard error (the terminal) begins with
};

// GoogleTest prints a failing parameter through this operator; without it the struct would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Arguments& a) { return out << a.name; }

class CommandLines : public testing::TestWithParam<Arguments> {};

// Answered before the terminal, a printer or any file is touched.
TEST_P(CommandLines, AreAnsweredBeforeAnythingIsTouched) {
    const Arguments& a = GetParam();
    TemporaryDirectory directory;
    // Holds the captured output and the would-be printer, so that neither can show up as a change
    // when the data directory is compared at the end.
    TemporaryDirectory elsewhere;
    // The 100 has to match the one given to dataSet152 below, which builds the expected contents.
    dataset::writeDataSet(directory.path(), 100);
    SessionOptions options;
    // The conversion to std::string makes this a comparison of text; two plain char pointers would
    // be compared by address. Any name other than "upgrader" selects lpindent.
    options.command = {a.tool == std::string("upgrader") ? UPGRADER_PATH : LPINDENT_PATH};
    options.command.insert(options.command.end(), a.words.begin(), a.words.end());
    options.directory = directory.path();
    options.standardOutputFile = elsewhere.file("stdout");
    options.typeAhead = "y";  // a Y typed ahead must not convert anything
    // Nothing exists at this path beforehand, so a file found there afterwards would mean that the
    // tool had opened its printer for writing.
    options.environment = {{"LPINDENT_DEVICE", elsewhere.file("printer")}};
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, a.status}));
    EXPECT_TRUE(readFile(elsewhere.file("stdout")).starts_with(a.standardOutputStart))
        << readFile(elsewhere.file("stdout"));
    // The terminal echoed the key typed ahead, as it does before any program reads it.
    const std::string shown = session.output().substr(session.output().starts_with("y") ? 1 : 0);
    // The terminal turns each line feed into a carriage return and a line feed, hence the \r\n in
    // the table's terminal texts and the plain \n in those read from the file. Only the beginning
    // is compared, so a row may stop early, as UpgraderShortHelp does after "usage: upgrader".
    EXPECT_TRUE(shown.starts_with(a.terminalStart)) << testing::PrintToString(shown);
    // Escape followed by a bracket opens the sequences that move the cursor and set colours, so
    // one anywhere in the output counts as drawing.
    EXPECT_EQ(shown.find("\x1b["), std::string::npos) << "the screen was drawn";
    // The local flags hold echo, line editing and signal keys; a raw mode left behind would make
    // them differ from those at the start.
    EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100));
    EXPECT_FALSE(harness::fileExists(elsewhere.file("printer")));
}

// In the rows with status 2, the argument named is the one that does not fit those before it: for
// --yes --revert --yes it is the second --yes, and for --help --version it is --version. A new row
// should expect the same left-to-right reading.
const std::vector<Arguments> ArgumentVectors = {
    {"UpgraderHelp",
     "upgrader",
     {"--help"},
     0,
     "usage: upgrader [--status [--json]|--yes] [--revert] [--wait[=S]] [--backup=DIR]\n"
     "       [DIRECTORY...]\n"
     "       upgrader --help | --version\n",
     ""},
    {"UpgraderVersion",
     "upgrader",
     {"--version"},
     0,
     "upgrader (TALLY VAULT) 2.0\nCopyright (C) 2026 The TALLY VAULT developers.\n",
     ""},
    {"UpgraderShortHelp",
     "upgrader",
     {"-h"},
     2,
     "",
     "upgrader: unexpected argument '-h'\r\nusage: upgrader"},
    // One operand is the data directory; one that is not there is said at once.
    {"UpgraderNoSuchDirectory",
     "upgrader",
     {"nowhere"},
     1,
     "",
     "upgrader: nowhere: No such file or directory (Path not found at 1A2F:0120)\r\n"},
    {"UpgraderTwoDirectories",
     "upgrader",
     {"one", "two"},
     2,
     "",
     "upgrader: unexpected argument 'two'\r\n"},
    // Several directories only where nothing is asked.
    {"UpgraderRevertOfTwoDirectories",
     "upgrader",
     {"--revert", "one", "two"},
     2,
     "",
     "upgrader: unexpected argument 'two'\r\n"},
    {"UpgraderStatusTwice",
     "upgrader",
     {"--status", "--status"},
     2,
     "",
     "upgrader: unexpected argument '--status'\r\n"},
    // --yes confirms a run, and answers no --status; each option counts once.
    {"UpgraderYesStatus",
     "upgrader",
     {"--yes", "--status"},
     2,
     "",
     "upgrader: unexpected argument '--status'\r\n"},
    {"UpgraderStatusYes",
     "upgrader",
     {"--status", "--revert", "--yes"},
     2,
     "",
     "upgrader: unexpected argument '--yes'\r\n"},
    {"UpgraderRevertTwice",
     "upgrader",
     {"--revert", "--revert"},
     2,
     "",
     "upgrader: unexpected argument '--revert'\r\n"},
    {"UpgraderYesBeforeRevertTwice",
     "upgrader",
     {"--yes", "--revert", "--yes"},
     2,
     "",
     "upgrader: unexpected argument '--yes'\r\n"},
    // Release 1.52 data: nothing to revert, and nothing asked.
    {"UpgraderRevertOfRelease152",
     "upgrader",
     {"--revert"},
     0,
     "Nothing to revert: release 1.52 data.\n",
     ""},
    {"UpgraderDoubleDash", "upgrader", {"--"}, 2, "", "upgrader: unexpected argument '--'\r\n"},
    {"UpgraderEmpty", "upgrader", {""}, 2, "", "upgrader: unexpected argument ''\r\n"},
    {"UpgraderTwo",
     "upgrader",
     {"--help", "--version"},
     2,
     "",
     "upgrader: unexpected argument '--version'\r\n"},
    {"UpgraderStatusAndAnOption",
     "upgrader",
     {"--status", "--extra"},
     2,
     "",
     "upgrader: unexpected argument '--extra'\r\n"},
    {"LpindentHelp",
     "lpindent",
     {"--help"},
     0,
     "usage: lpindent [FILE...]\n       lpindent --help | --version\n",
     ""},
    {"LpindentVersion",
     "lpindent",
     {"--version"},
     0,
     "lpindent (TALLY VAULT) 2.0\nCopyright (C) 2026 The TALLY VAULT developers.\n",
     ""},
    {"LpindentShortHelp", "lpindent", {"-h"}, 2, "", "lpindent: unexpected argument '-h'\r\n"},
    {"LpindentOption",
     "lpindent",
     {"--margin=12"},
     2,
     "",
     "lpindent: unexpected argument '--margin=12'\r\n"},
    {"LpindentOptionAfterAFile",
     "lpindent",
     {"report.txt", "-x"},
     2,
     "",
     "lpindent: unexpected argument '-x'\r\n"},
    {"LpindentEmpty", "lpindent", {""}, 2, "", "lpindent: unexpected argument ''\r\n"},
    {"LpindentStatus",
     "lpindent",
     {"--status"},
     2,
     "",
     "lpindent: unexpected argument '--status'\r\n"},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, CommandLines, testing::ValuesIn(ArgumentVectors),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An answer that cannot be written is a failure, as for any tool whose output
// is lost.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
    TemporaryDirectory directory;
    // The pair of lpindent and --status is left out because lpindent rejects that option with
    // status 2, as the table above has it.
    const std::pair<const char*, const char*> answers[] = {
        {UPGRADER_PATH, "--help"}, {UPGRADER_PATH, "--version"}, {UPGRADER_PATH, "--status"},
        {LPINDENT_PATH, "--help"}, {LPINDENT_PATH, "--version"},
    };
    for (const auto& [tool, option] : answers) {
        // The shell is there for the redirection. /dev/full can be opened, but every write to it
        // fails for lack of space, and standard error stays apart so that the complaint can still
        // be read.
        const harness::ExitResult exit = harness::runWithoutTerminal(
            {"bash", "-c", std::string(tool) + " " + option + " > /dev/full"}, directory.path(), "",
            directory.file("stderr"));
        EXPECT_EQ(exit, (ExitResult{true, 1})) << tool << " " << option;
        EXPECT_TRUE(harness::readFile(directory.file("stderr"))
                        .ends_with(": standard output: No space left on device\n"))
            << tool << " " << option;
    }
}

TEST(Diagnostics, NameTheDeviceAndTheSystemsReason) {
    TemporaryDirectory directory;
    // A device only its owner, root, may write to, opened by another user.
    const std::string unwritable = directory.file("unwritable");
    std::vector<std::string> asAnotherUser;
    // Making a device node takes privilege, so this is tried only as root. If either condition
    // fails, asAnotherUser stays empty, which the loop below takes as the sign to skip the
    // Unwritable case.
    if (geteuid() == 0 && mknod(unwritable.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        // Other users need search permission here; otherwise the directory would refuse the open
        // before the device's own mode was consulted.
        chmod(directory.path().c_str(), 0755);
        asAnotherUser = harness::asAnotherUser();
    }
    struct Case {
        const char* name;
        std::string device;
        // Words placed before the tool's path, used to start it as another user. Root would pass
        // the permission check that the Unwritable case depends on.
        std::vector<std::string> prefix;
        std::string line;
    };
    for (const Case& c : {
             Case{"Missing",
                  directory.file("lp9"),
                  {},
                  "lpindent: " + directory.file("lp9") +
                      ": No such file or directory (Device unavailable at 2B41:0210)"},
             Case{"NotADevice",
                  directory.path(),
                  {},
                  "lpindent: " + directory.path() +
                      ": not a character device (Device unavailable at 2B41:0210)"},
             Case{"Unwritable", unwritable, asAnotherUser,
                  "lpindent: " + unwritable +
                      ": Permission denied (Permission denied at 2B41:0210)"},
         }) {
        if (c.device == unwritable && asAnotherUser.empty()) continue;  // no such device here
        SessionOptions options;
        options.command = c.prefix;
        options.command.push_back(LPINDENT_PATH);
        options.environment = {{"LPINDENT_DEVICE", c.device}};
        options.standardOutputFile = directory.file("stdout");
        options.standardInput = "12\r";
        PtySession session(options);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1})) << c.name;
        // The tool may have drawn on the terminal before it failed, so only the end is compared:
        // the diagnostic has to be the last thing written.
        EXPECT_TRUE(session.output().ends_with(c.line + "\r\n"))
            << c.name << ": "
            << testing::PrintToString(session.output().substr(session.output().size() - 120));
    }
}

TEST(Diagnostics, NameTheDataFileAndTheSystemsReason) {
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 250);
    chmod(directory.path().c_str(), 0777);
    for (const auto& [name, bytes] : dataset::snapshot(directory.path())) {
        // TV2.DAT can be read but not written, while the directory and the other files are open to
        // everyone. The refusal can therefore come only from this one file, which the expected
        // line names.
        chmod(directory.file(name).c_str(), name == "TV2.DAT" ? 0444 : 0666);
    }
    SessionOptions options;
    options.command = harness::asAnotherUser();
    options.command.push_back(UPGRADER_PATH);
    options.directory = directory.path();
    // This lies beside the data directory, not in it, and the process id keeps test processes
    // running at the same time from sharing a file. The temporary directory does not contain it,
    // so it is removed by hand at the end.
    options.standardOutputFile = directory.file("../stdout-" + std::to_string(getpid()));
    options.standardInput = "Y";
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_TRUE(session.output().ends_with(
        "upgrader: TV2.DAT: Permission denied (Path/File access error at 1A2F:0124)\r\n"));
    std::filesystem::remove(*options.standardOutputFile);
}

}  // namespace

namespace operand {

// From another directory, as a script looping over sites runs it.
TEST(DirectoryOperand, StatusConversionAndFailuresNameTheDirectory) {
    TemporaryDirectory top;
    const std::string site = top.file("site1");
    std::filesystem::create_directory(site);
    dataset::writeDataSet(site, 250);
    TemporaryDirectory elsewhere;
    // The words are taken by value because the tool's path is inserted in front. Each run starts
    // in the parent directory, so "site1" is a relative operand, and the output is read back
    // before the next run can replace it.
    const auto run = [&](std::vector<std::string> words, const std::string& input) {
        words.insert(words.begin(), UPGRADER_PATH);
        const ExitResult exit =
            harness::runWithoutTerminal(words, top.path(), input, elsewhere.file("out"));
        return std::pair{exit, readFile(elsewhere.file("out"))};
    };
    // The exit status carries the state: 3 while the site holds release 1.52 data, 0 once it has
    // been converted, and 4 further down, when a data file is missing.
    const auto [told, text] = run({"--status", "site1"}, "");
    EXPECT_EQ(told, (ExitResult{true, 3}));
    EXPECT_NE(text.find("State: release 1.52 data."), std::string::npos) << text;
    EXPECT_EQ(run({"site1"}, "Y").first, (ExitResult{true, 0}));
    EXPECT_TRUE(dataset::snapshot(site) == dataset::dataSet20(250));
    EXPECT_EQ(run({"site1", "--status"}, "").first, (ExitResult{true, 0}));
    // A tool that opened its files by bare name would have left this one in the parent directory,
    // where it was started.
    EXPECT_FALSE(harness::fileExists(top.file("TVTOTCLR.DAT"))) << "the current directory written";

    // A failure names its file within the directory as given.
    dataset::writeDataSet(site, 250);
    std::filesystem::remove(site + "/TVTOTCLR.DAT");
    // Two files are missing now, and the line expected below names this one.
    std::filesystem::remove(site + "/TV2.DAT");
    const auto [failed, line] = run({"site1"}, "Y");
    EXPECT_EQ(failed, (ExitResult{true, 1}));
    EXPECT_NE(line.find("upgrader: site1/TV2.DAT: No such file or directory (File not found at "
                        "1A2F:0124)\n"),
              std::string::npos)
        << line;
    // The trailing slash must not be doubled: the name expected is still site1/TV2.DAT. The same
    // missing file that ends a conversion with status 1 is here reported inside the status text,
    // in parentheses.
    const auto [refused, status] = run({"--status", "site1/"}, "");
    EXPECT_EQ(refused, (ExitResult{true, 4}));
    EXPECT_NE(status.find("(upgrader: site1/TV2.DAT: No such file"), std::string::npos) << status;
}

}  // namespace operand

// --help and --version fit an 80-column terminal, and --version says whose
// the program is and on what terms, as GNU's standards have it.
TEST(CommandLine, HelpAndVersionFitEightyColumns) {
    TemporaryDirectory directory;
    for (const char* tool : {UPGRADER_PATH, LPINDENT_PATH}) {
        for (const char* option : {"--help", "--version"}) {
            harness::runWithoutTerminal({tool, option}, directory.path(), "",
                                        directory.file("out"));
            std::istringstream lines(readFile(directory.file("out")));
            int count = 0;
            // The count goes up once for each line read. getline drops the line feed, so the size
            // is the number of bytes before it, which equals the columns for plain ASCII text.
            for (std::string line; std::getline(lines, line); ++count) {
                EXPECT_LE(line.size(), 80u) << tool << " " << option << ": " << line;
            }
            // Without a minimum, an empty output would pass, since the loop above would have
            // checked nothing.
            EXPECT_GE(count, 3) << tool << " " << option;
        }
    }
}

// After the report's key wait the shell goes on at the row right after it: the
// hand-back starts no new line where the cursor is at the start of an empty one.
TEST(Diagnostics, TheShellGoesOnRightAfterTheReport) {
    TemporaryDirectory directory;
    dataset::writeDataSet(directory.path(), 250);
    // The missing file brings about the "fatal" case; the "break" case ends through the Ctrl-C at
    // the end of its keys.
    std::filesystem::remove(directory.file("TV2.DAT"));
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::string keys;
        std::string nextRow;  // what stands on the row after "Hit any key...", the shell after it
    };
    for (const Case& c :
         {Case{"fatal", {UPGRADER_PATH}, "Y", "upgrader: TV2.DAT: No such file or directory"},
          // Past the note, which the line end after the key wait reaches.
          Case{"break", {LPINDENT_PATH}, "12\x03", "    [NOTE:  ENTER ZERO"}}) {
        SessionOptions options;
        options.command = c.command;
        options.directory = directory.path();
        // lpindent needs a character device it can write to, and /dev/null is one, so the run is
        // not ended by a device error before the break.
        options.environment = {{"LPINDENT_DEVICE", "/dev/null"}};
        PtySession session(options);
        // Gives the tool time to set up the keyboard. While the terminal is still in its ordinary
        // mode, it would turn a Ctrl-C into an interrupt signal instead of passing it on as a key.
        session.pump(300ms);
        session.type(c.keys);
        ASSERT_TRUE(session.waitUntil([&] {
            return session.output().find("Hit any key to return to system") != std::string::npos;
        })) << c.name;
        EXPECT_TRUE(session.pressUntilExit()) << c.name;
        // Zero means not found, as screen rows count from 1.
        int hit = 0;
        for (int row = 1; row <= 25; ++row) {
            if (session.screen().rowText(row).starts_with("Hit any key to return to system"))
                hit = row;
        }
        ASSERT_GT(hit, 0) << c.name << "\n" << session.screen().dump();
        // The row below the message is read next, so the message must not stand on the last row.
        ASSERT_LT(hit, 25) << c.name;
        EXPECT_TRUE(session.screen().rowText(hit + 1).starts_with(c.nextRow))
            << c.name << "\n"
            << session.screen().dump();
        // With the message on row 13, the next text stands on row 14 and its line end leaves the
        // cursor on row 15, column 1. One extra new line at the hand-back would push both down.
        EXPECT_EQ(session.screen().cursor().row, hit + 2) << c.name << "\n"
                                                          << session.screen().dump();
        EXPECT_EQ(session.screen().cursor().column, 1) << c.name;
    }
}
