// The tools' command lines and the line each writes on standard error after a
// fatal error, seen from a pseudo-terminal as a user at a shell would.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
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

struct Arguments {
    const char* name;
    const char* tool;
    std::vector<std::string> words;
    int status;
    const char* standardOutputStart;  // what standard output begins with
    const char* terminalStart;        // what standard error (the terminal) begins with
};

std::ostream& operator<<(std::ostream& out, const Arguments& a) { return out << a.name; }

class CommandLines : public testing::TestWithParam<Arguments> {};

// Answered before the terminal, a printer or any file is touched.
TEST_P(CommandLines, AreAnsweredBeforeAnythingIsTouched) {
    const Arguments& a = GetParam();
    TemporaryDirectory directory;
    TemporaryDirectory elsewhere;
    dataset::writeDataSet(directory.path(), 100);
    SessionOptions options;
    options.command = {a.tool == std::string("upgrader") ? UPGRADER_PATH : LPINDENT_PATH};
    options.command.insert(options.command.end(), a.words.begin(), a.words.end());
    options.directory = directory.path();
    options.standardOutputFile = elsewhere.file("stdout");
    options.typeAhead = "y";  // a Y typed ahead must not convert anything
    options.environment = {{"LPINDENT_DEVICE", elsewhere.file("printer")}};
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, a.status}));
    EXPECT_TRUE(readFile(elsewhere.file("stdout")).starts_with(a.standardOutputStart))
        << readFile(elsewhere.file("stdout"));
    // The terminal echoed the key typed ahead, as it does before any program reads it.
    const std::string shown = session.output().substr(session.output().starts_with("y") ? 1 : 0);
    EXPECT_TRUE(shown.starts_with(a.terminalStart)) << testing::PrintToString(shown);
    EXPECT_EQ(shown.find("\x1b["), std::string::npos) << "the screen was drawn";
    EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    EXPECT_TRUE(dataset::snapshot(directory.path()) == dataset::dataSet152(100));
    EXPECT_FALSE(harness::fileExists(elsewhere.file("printer")));
}

const std::vector<Arguments> ArgumentVectors = {
    {"UpgraderHelp",
     "upgrader",
     {"--help"},
     0,
     "usage: upgrader [--status | --help | --version]\n",
     ""},
    {"UpgraderVersion", "upgrader", {"--version"}, 0, "upgrader 2.0\n", ""},
    {"UpgraderShortHelp",
     "upgrader",
     {"-h"},
     2,
     "",
     "upgrader: unexpected argument '-h'\r\nusage: upgrader"},
    {"UpgraderWord", "upgrader", {"x"}, 2, "", "upgrader: unexpected argument 'x'\r\n"},
    {"UpgraderDoubleDash", "upgrader", {"--"}, 2, "", "upgrader: unexpected argument '--'\r\n"},
    {"UpgraderEmpty", "upgrader", {""}, 2, "", "upgrader: unexpected argument ''\r\n"},
    {"UpgraderTwo",
     "upgrader",
     {"--help", "--version"},
     2,
     "",
     "upgrader: unexpected argument '--version'\r\n"},
    {"UpgraderStatusAndAWord",
     "upgrader",
     {"--status", "extra"},
     2,
     "",
     "upgrader: unexpected argument 'extra'\r\n"},
    {"LpindentHelp", "lpindent", {"--help"}, 0, "usage: lpindent [--help | --version]\n", ""},
    {"LpindentVersion", "lpindent", {"--version"}, 0, "lpindent 2.0\n", ""},
    {"LpindentShortHelp", "lpindent", {"-h"}, 2, "", "lpindent: unexpected argument '-h'\r\n"},
    {"LpindentWord", "lpindent", {"x"}, 2, "", "lpindent: unexpected argument 'x'\r\n"},
    {"LpindentDoubleDash", "lpindent", {"--"}, 2, "", "lpindent: unexpected argument '--'\r\n"},
    {"LpindentEmpty", "lpindent", {""}, 2, "", "lpindent: unexpected argument ''\r\n"},
    {"LpindentStatus",
     "lpindent",
     {"--status"},
     2,
     "",
     "lpindent: unexpected argument '--status'\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Vectors, CommandLines, testing::ValuesIn(ArgumentVectors),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An answer that cannot be written is a failure, as for any tool whose output
// is lost.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
    TemporaryDirectory directory;
    const std::pair<const char*, const char*> answers[] = {
        {UPGRADER_PATH, "--help"}, {UPGRADER_PATH, "--version"}, {UPGRADER_PATH, "--status"},
        {LPINDENT_PATH, "--help"}, {LPINDENT_PATH, "--version"},
    };
    for (const auto& [tool, option] : answers) {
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
    if (geteuid() == 0 && mknod(unwritable.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        chmod(directory.path().c_str(), 0755);
        asAnotherUser = harness::asAnotherUser();
    }
    struct Case {
        const char* name;
        std::string device;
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
        chmod(directory.file(name).c_str(), name == "TV2.DAT" ? 0444 : 0666);
    }
    SessionOptions options;
    options.command = harness::asAnotherUser();
    options.command.push_back(UPGRADER_PATH);
    options.directory = directory.path();
    options.standardOutputFile = directory.file("../stdout-" + std::to_string(getpid()));
    options.standardInput = "Y";
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1}));
    EXPECT_TRUE(session.output().ends_with(
        "upgrader: TV2.DAT: Permission denied (Path/File access error at 1A2F:0124)\r\n"));
    std::filesystem::remove(*options.standardOutputFile);
}

}  // namespace
