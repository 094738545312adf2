// Several data directories in one command, as a site's script gives them: five
// 250-entry sets, one of them missing its TV2.DAT. A line for each directory
// on standard output, a failure on standard error, one exit status for all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::readFile;
using harness::TemporaryDirectory;
using namespace dataset;

// What one finished run left behind. `exit` pairs whether the process ended by exiting with its
// status, so `ExitResult{true, 4}` means it exited with 4.
struct Outcome {
    ExitResult exit;
    std::string out;
    std::string err;
};

// gtest builds this fixture afresh for each test, so a conversion in one test is not seen by the
// next. The captured output goes to `elsewhere_`, so it never lands among the files under test.
class SeveralDirectories : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            std::filesystem::create_directory(site_.file(name));
            writeDataSet(site_.file(name), 250);
        }
        // With this file gone, "c" is the one directory the upgrader has to refuse. It stands in
        // the middle, so "d" and "e" show whether a run goes on after a refusal.
        std::filesystem::remove(site_.file("c/TV2.DAT"));
    }
    // The upgrader with `arguments`, run from the site's directory with no
    // terminal, its two output streams apart.
    Outcome run(const std::vector<std::string>& arguments) const {
        // `exec` replaces the shell by the upgrader, so the exit status that comes back is the
        // upgrader's own.
        std::string command = std::string("exec ") + UPGRADER_PATH;
        // The words are joined unquoted and split again by the shell, so an argument with a space
        // or a shell metacharacter would not arrive whole.
        for (const std::string& argument : arguments) command += " " + argument;
        // The shell truncates both files when it opens them, so a second run in the same test
        // doesn't see the first one's output.
        command += " >" + elsewhere_.file("out") + " 2>" + elsewhere_.file("err");
        const ExitResult exit =
            harness::runWithoutTerminal({"sh", "-c", command}, site_.path(), "");
        return {exit, readFile(elsewhere_.file("out")), readFile(elsewhere_.file("err"))};
    }
    Files filesOf(const char* name) const { return snapshot(site_.file(name)); }

    TemporaryDirectory site_;
    TemporaryDirectory elsewhere_;
};

const std::string ConvertLine =
    "release 1.52 data. Y would write TVTOTCLR.DAT and convert TV1.DAT to TV3.DAT.\n";
// Unlike `ConvertLine`, this carries its own directory, because the path comes twice: "srv/c/" as
// it was given, and "srv/c/TV2.DAT" with the trailing slash not doubled.
const std::string MissingLine =
    "srv/c/: a data file missing, or not to be opened or written. Y would stop with \"File not "
    "found\" and change nothing (upgrader: srv/c/TV2.DAT: No such file or directory (File not "
    "found at 1A2F:0124)): see upgrader(1).\n";
// Ends in a newline, as standard error has it. The JSON test cuts that last character off to
// compare the same text with the refusal's `line`.
const std::string MissingFile =
    "upgrader: c/TV2.DAT: No such file or directory (File not found at 1A2F:0124)\n";

TEST_F(SeveralDirectories, StatusGivesALineForEachAndTheMostSeriousAnswer) {
    std::filesystem::create_directory(site_.file("srv"));
    for (const char* name : {"a", "b", "c", "d", "e"})
        std::filesystem::rename(site_.file(name), site_.file(std::string("srv/") + name));
    const Outcome told = run({"--status", "srv/a/", "srv/b/", "srv/c/", "srv/d/", "srv/e/"});
    // Four directories ask for a conversion, which is 3 when asked alone, and "c" is refused,
    // which is 4. The one status for all is the higher.
    EXPECT_EQ(told.exit, (ExitResult{true, 4}));
    EXPECT_EQ(told.out, "srv/a/: " + ConvertLine + "srv/b/: " + ConvertLine + MissingLine +
                            "srv/d/: " + ConvertLine + "srv/e/: " + ConvertLine);
    EXPECT_EQ(told.err, "");
    // Without the refusal, the conversion to make is the most serious.
    EXPECT_EQ(run({"--status", "srv/a", "srv/b"}).exit, (ExitResult{true, 3}));
}

TEST_F(SeveralDirectories, YesConvertsEachAndGoesOnPastAFailure) {
    const Outcome converted = run({"--yes", "a", "b", "c", "d", "e"});
    // One refusal makes the whole run end with 1, although four directories were converted.
    EXPECT_EQ(converted.exit, (ExitResult{true, 1}));
    EXPECT_EQ(converted.out,
              "a: converted to release 2.0's layout.\n"
              "b: converted to release 2.0's layout.\n"
              "d: converted to release 2.0's layout.\n"
              "e: converted to release 2.0's layout.\n"
              "4 converted, 1 refused: c\n");
    EXPECT_EQ(converted.err, MissingFile);
    for (const char* name : {"a", "b", "d", "e"}) EXPECT_TRUE(filesOf(name) == dataSet20(250));
    // What "c" held from the start: a release 1.52 set less the removed file. Comparing the whole
    // set also catches a file the run might have created there.
    Files missing = dataSet152(250);
    missing.erase("TV2.DAT");
    EXPECT_TRUE(filesOf("c") == missing) << "the refused directory written";

    // Converted once, each ends converted: nothing is written again.
    const Outcome again = run({"--yes", "a", "b"});
    // A directory that was already converted counts as a success, and the closing line still
    // includes it: "2 converted", though nothing was written.
    EXPECT_EQ(again.exit, (ExitResult{true, 0}));
    EXPECT_EQ(again.out,
              "a: converted by an earlier run: nothing written.\n"
              "b: converted by an earlier run: nothing written.\n"
              "2 converted\n");

    // The way back, for several too.
    const Outcome reverted = run({"--revert", "--yes", "a", "b"});
    EXPECT_EQ(reverted.exit, (ExitResult{true, 0}));
    EXPECT_EQ(reverted.out,
              "a: reverted to release 1.52's layout.\n"
              "b: reverted to release 1.52's layout.\n"
              "2 reverted\n");
    EXPECT_TRUE(filesOf("a") == dataSet152(250));
    // "a" has just been reverted while "d" is still in the converted layout, so the 3 comes from
    // "d".
    EXPECT_EQ(run({"--status", "--revert", "a", "d"}).exit, (ExitResult{true, 3}));
}

// Every key anywhere in the document.
void keysOf(const nlohmann::json& value, std::set<std::string>& keys) {
    // A plain value matches neither branch and adds nothing, which ends the recursion.
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            // Being a set, this merges a name used at several depths, such as `exitStatus` of the
            // document and of each directory. Fields are therefore compared with the manual by
            // name, not by place.
            keys.insert(key);
            keysOf(item, keys);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) keysOf(item, keys);
    }
}

// The fields upgrader(1) documents for the JSON document: each name it sets
// in bold there.
std::set<std::string> documentedFields() {
    std::ifstream manual(MANUAL_PATH);
    std::stringstream text;
    text << manual.rdbuf();
    const std::string all = text.str();
    // If the heading is not found, or the manual can't be read, `from` is npos and the `substr`
    // below throws, so the test fails rather than going on with no fields.
    const std::size_t from = all.find(".SS The JSON document");
    // The section runs up to the next line that begins with ".S". With none after it, the count is
    // still larger than what remains, and `substr` takes the rest of the text.
    const std::string section = all.substr(from, all.find("\n.S", from + 1) - from);
    std::set<std::string> fields;
    // Matches a line with one name, as `.B state`, or with two, as `.BR message ", " file`. A line
    // with anything more is passed over. The final newline is looked at but not consumed, because
    // the next match needs it as its own first character: otherwise the second of two adjacent
    // lines would be missed.
    const std::regex bold(R"re(\n\.BR? ([A-Za-z]+)(?: ", " ([A-Za-z]+))?(?=\n))re");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), bold);
         it != std::sregex_iterator(); ++it) {
        fields.insert((*it)[1].str());
        // The second group takes part only for a line with two names. Without this test an empty
        // name would be inserted for the others.
        if ((*it)[2].matched) fields.insert((*it)[2].str());
    }
    return fields;
}

// --status --json: one document, read here by a JSON parser, with every field
// the manual documents.
TEST_F(SeveralDirectories, StatusAsJsonHoldsWhatTheManualSays) {
    // Converting "b" first gives the document three different directories: "a" still to convert,
    // "b" converted with a last run to tell of, and "c" refused.
    ASSERT_EQ(run({"--yes", "b"}).exit, (ExitResult{true, 0}));
    const Outcome told = run({"--status", "--json", "a", "b", "c"});
    EXPECT_EQ(told.exit, (ExitResult{true, 4}));
    EXPECT_EQ(told.err, "");
    // The parser throws on anything but one complete document, text after its end included, so
    // this also proves that nothing else was printed.
    const nlohmann::json document = nlohmann::json::parse(told.out);
    EXPECT_EQ(document["schema"], "upgrader-status");
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["way"], "conversion");
    EXPECT_EQ(document["exitStatus"], 4);
    const nlohmann::json& a = document["directories"][0];
    EXPECT_EQ(a["directory"], "a");
    EXPECT_EQ(a["state"], "release 1.52 data");
    EXPECT_EQ(a["answer"], "would write");
    EXPECT_EQ(a["exitStatus"], 3);
    EXPECT_EQ(a["action"], "Y would write TVTOTCLR.DAT and convert TV1.DAT to TV3.DAT.");
    // Whole objects are compared, so a field added to a file's entry fails here until it is
    // listed. A list of name and value pairs makes a JSON object; the plain strings given for
    // `wrote` below make an array, whose order counts.
    EXPECT_EQ(a["files"][1], (nlohmann::json{{"name", "TV1.DAT"},
                                             {"present", true},
                                             {"length", 20600},
                                             {"layout", "release 1.52"},
                                             {"written", true}}));
    EXPECT_GT(a["bytesNeeded"].get<std::uint64_t>(), 400u * 2 + 200);
    // The free space depends on the machine the test runs on, so only a lower bound can be asked
    // for.
    EXPECT_GT(a["bytesFree"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(a["refusal"].is_null());
    EXPECT_TRUE(a["lastRun"].is_null());
    const nlohmann::json& b = document["directories"][1];
    EXPECT_EQ(b["answer"], "nothing to do");
    EXPECT_EQ(b["files"][3]["layout"], "release 2.0");
    EXPECT_EQ(b["lastRun"]["way"], "conversion");
    EXPECT_EQ(b["lastRun"]["wrote"],
              (nlohmann::json{"TVTOTCLR.DAT", "TV1.DAT", "TV2.DAT", "TV3.DAT"}));
    const nlohmann::json& c = document["directories"][2];
    EXPECT_EQ(c["exitStatus"], 4);
    // `line` is the very text a converting run puts on standard error for this directory, without
    // its newline.
    EXPECT_EQ(c["refusal"],
              (nlohmann::json{{"message", "File not found"},
                              {"faultSite", "1A2F:0124"},
                              {"file", "c/TV2.DAT"},
                              {"line", MissingFile.substr(0, MissingFile.size() - 1)}}));
    std::set<std::string> keys;
    keysOf(document, keys);
    const std::set<std::string> documented = documentedFields();
    EXPECT_GT(documented.size(), 20u);
    // Checked both ways: every documented name must occur in this one document, and every name in
    // it must be documented. A field of `refusal` shows up through "c" and one of `lastRun`
    // through "b", so a new field needs both its line in the manual and a directory here that
    // shows it.
    for (const std::string& field : documented) EXPECT_TRUE(keys.count(field)) << field;
    for (const std::string& key : keys)
        EXPECT_TRUE(documented.count(key)) << key << " undocumented";
}

// One directory with --yes and no terminal: as Y from a pipe, nothing said.
TEST_F(SeveralDirectories, YesForOneDirectoryWithoutATerminalConvertsQuietly) {
    // With several directories there would be a line for each and a count at the end; a single one
    // gets neither.
    const Outcome converted = run({"--yes", "a"});
    EXPECT_EQ(converted.exit, (ExitResult{true, 0}));
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, "");
    EXPECT_TRUE(filesOf("a") == dataSet20(250));
}

// Found before any directory is touched: every set stays as it was.
TEST_F(SeveralDirectories, AUsageErrorTouchesNoDirectory) {
    // Several directories without --yes, the same for a revert, an unknown option after valid
    // words, and --status together with --yes. The first element spells out its type because the
    // type of the list is deduced from it; the bare braces after it could not supply one.
    for (const std::vector<std::string>& words : {std::vector<std::string>{"a", "b"},
                                                  {"--revert", "a", "b"},
                                                  {"--yes", "a", "b", "--x"},
                                                  {"--status", "--yes", "a", "b"}}) {
        SCOPED_TRACE(testing::PrintToString(words));
        const Outcome refused = run(words);
        EXPECT_EQ(refused.exit, (ExitResult{true, 2}));
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(refused.err.starts_with("upgrader: unexpected argument")) << refused.err;
        EXPECT_TRUE(filesOf("a") == dataSet152(250));
        EXPECT_TRUE(filesOf("b") == dataSet152(250));
    }
}

// Another run's lock on the directory, as long as the test holds it.
class HeldLock {
public:
    // The lock is taken on the directory itself and belongs to this open descriptor. O_CLOEXEC
    // keeps it out of the programs the test starts: a copy inherited by the upgrader would hold
    // the lock even after `release()` closed this one.
    explicit HeldLock(const std::string& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // If the open failed, `fd_` is -1 and flock fails too, so this one check reports both.
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    // Closing the descriptor drops the lock. Setting `fd_` to -1 lets the destructor call this
    // again without closing a number that has since been given to another file.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ~HeldLock() { release(); }

private:
    int fd_;
};

// --status names who holds the directory, as the system's table of locks says.
TEST_F(SeveralDirectories, StatusNamesTheProcessThatHoldsTheLock) {
    HeldLock other(site_.file("a"));
    const Outcome told = run({"--status", "a"});
    EXPECT_EQ(told.exit, (ExitResult{true, 5}));
    // The test process itself took the lock, so its own process and user numbers are the ones to
    // expect.
    const std::string holder = "another upgrader is working on this directory (process " +
                               std::to_string(::getpid()) + ", user " + std::to_string(::getuid()) +
                               ").\n";
    EXPECT_NE(told.out.find(holder), std::string::npos) << told.out;
}

// --wait: a directory another run holds is waited for, asleep, then planned
// afresh and converted; a limit ends the wait, and Ctrl+C ends it with 130.
TEST_F(SeveralDirectories, WaitTakesTheDirectoryOnceTheOtherRunLetsItGo) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int releaseAfterMs;  // the other run's end, or never (-1)
        bool interrupt;      // Ctrl+C a second into the wait
        int exit;
        bool converted;
    };
    const Case cases[] = {
        {"no wait", {"--yes", "a"}, 1000, false, 1, false},
        {"waits", {"--wait", "--yes", "a"}, 1000, false, 0, true},
        {"waits, for several", {"--wait=10", "--yes", "a", "b"}, 1000, false, 0, true},
        {"waits no longer than asked", {"--wait=1", "--yes", "a"}, -1, false, 1, false},
        {"a revert waits too", {"--wait=1", "--revert", "--yes", "a"}, -1, false, 1, false},
        {"Ctrl+C ends the wait", {"--wait", "--yes", "a"}, -1, true, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have converted the files, so each case empties both directories and
        // lays the release 1.52 sets again, before the lock is taken.
        for (const char* name : {"a", "b"}) {
            for (const auto& entry : std::filesystem::directory_iterator(site_.file(name)))
                std::filesystem::remove(entry.path());
            writeDataSet(site_.file(name), 250);
        }
        HeldLock other(site_.file("a"));
        // The upgrader is the shell it replaces: its process number is known,
        // and its own processor time is the shell's children's.
        std::string command = "echo $$ >" + elsewhere_.file("pid") + "; exec " + UPGRADER_PATH;
        for (const std::string& argument : c.arguments) command += " " + argument;
        // The single quotes leave `$$` to the inner shell, whose number the upgrader keeps after
        // `exec`; expanded by the outer one, it would name the wrong process for the interrupt.
        // The status is saved in `s` because `times` replaces `$?`.
        const std::string timed =
            "sh -c '" + command + "'; s=$?; times >" + elsewhere_.file("times") + "; exit $s";
        // Otherwise the number left by the previous case could be read and signalled.
        std::filesystem::remove(elsewhere_.file("pid"));
        ExitResult exit;
        // The call returns only when the command has ended, so it needs a thread of its own while
        // the test releases the lock or interrupts. `exit` is read only after the join.
        std::thread run([&] {
            exit = harness::runWithoutTerminal({"sh", "-c", timed}, site_.path(), "",
                                               elsewhere_.file("out"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (c.interrupt) {
            const std::string pid = readFile(elsewhere_.file("pid"));
            ASSERT_FALSE(pid.empty());
            ::kill(std::stoi(pid), SIGINT);
        }
        // This must come before the join: a run with a bare --wait goes on waiting while the lock
        // is held. Where the lock is kept, the run ends by its limit of one second or by the
        // interrupt.
        if (c.releaseAfterMs >= 0) other.release();
        run.join();
        // 130 is the shell's convention for an interrupt: 128 plus SIGINT's number, 2.
        EXPECT_EQ(exit, (ExitResult{true, c.exit})) << readFile(elsewhere_.file("out"));
        EXPECT_TRUE(filesOf("a") == (c.converted ? dataSet20(250) : dataSet152(250)));
        // `times`: the shell's own line, then its children's: asleep all along.
        const std::string times = readFile(elsewhere_.file("times"));
        const std::string children = times.substr(times.find('\n') + 1);
        // The first figure is the children's user time, which must stay below a tenth of a second:
        // "0m0.02s" passes, while a run that spent the second polling in a loop might show
        // "0m0.90s" and fail.
        EXPECT_TRUE(children.starts_with("0m0.0")) << times;
    }
}

// At a terminal, the question waits for the other run: it is asked of the
// files as that run leaves them, and nothing is shown while it holds them.
TEST_F(SeveralDirectories, AtATerminalTheQuestionComesAfterTheWait) {
    struct Case {
        std::vector<std::string> arguments;
        const char* question;
        const char* no;
    };
    // The revert's question is answered with a letter and Enter, which a terminal sends as "\r";
    // the conversion's screen takes the single key.
    const Case cases[] = {
        {{"--wait", "--revert", "a"}, "(y/N) ", "n\r"},
        {{"--wait=30", "a"}, "CONVERT TALLY VAULT", "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        for (const auto& entry : std::filesystem::directory_iterator(site_.file("a")))
            std::filesystem::remove(entry.path());
        // The number of arguments tells the cases apart: three words are the revert, which needs
        // release 2.0 files, and two the conversion. The check at the end uses the same rule, so a
        // new case must fit it.
        writeFiles(site_.file("a"), c.arguments.size() == 3 ? dataSet20(250) : dataSet152(250));
        HeldLock other(site_.file("a"));
        harness::SessionOptions options;
        options.command = {UPGRADER_PATH};
        options.command.insert(options.command.end(), c.arguments.begin(), c.arguments.end());
        options.directory = site_.path();
        harness::PtySession session(options);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(session.output().find(c.question), std::string::npos) << "asked during the wait";
        // A run that had already ended would not have asked either, so the missing question proves
        // a wait only together with this.
        EXPECT_TRUE(session.running());
        other.release();
        EXPECT_TRUE(session.waitUntil([&] {
            return session.output().find(c.question) != std::string::npos;
        })) << session.output();
        session.type(c.no);
        EXPECT_TRUE(session.waitForExit().exited);
        // The answer was no, so the files must be just as they were laid.
        EXPECT_TRUE(filesOf("a") == (c.arguments.size() == 3 ? dataSet20(250) : dataSet152(250)));
    }
}

}  // namespace
