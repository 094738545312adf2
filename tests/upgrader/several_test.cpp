// Several data directories in one command, as a site's script gives them: five
// 250-entry sets, one of them missing its TV2.DAT. A line for each directory
// on standard output, a failure on standard error, one exit status for all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::readFile;
using harness::TemporaryDirectory;
using namespace dataset;

struct Outcome {
    ExitResult exit;
    std::string out;
    std::string err;
};

class SeveralDirectories : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            std::filesystem::create_directory(site_.file(name));
            writeDataSet(site_.file(name), 250);
        }
        std::filesystem::remove(site_.file("c/TV2.DAT"));
    }
    // The upgrader with `arguments`, run from the site's directory with no
    // terminal, its two output streams apart.
    Outcome run(const std::vector<std::string>& arguments) const {
        std::string command = std::string("exec ") + UPGRADER_PATH;
        for (const std::string& argument : arguments) command += " " + argument;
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
const std::string MissingLine =
    "srv/c/: a data file missing, or not to be opened or written. Y would stop with \"File not "
    "found\" and change nothing (upgrader: srv/c/TV2.DAT: No such file or directory (File not "
    "found at 1A2F:0124)): see upgrader(1).\n";
const std::string MissingFile =
    "upgrader: c/TV2.DAT: No such file or directory (File not found at 1A2F:0124)\n";

TEST_F(SeveralDirectories, StatusGivesALineForEachAndTheMostSeriousAnswer) {
    std::filesystem::create_directory(site_.file("srv"));
    for (const char* name : {"a", "b", "c", "d", "e"})
        std::filesystem::rename(site_.file(name), site_.file(std::string("srv/") + name));
    const Outcome told = run({"--status", "srv/a/", "srv/b/", "srv/c/", "srv/d/", "srv/e/"});
    EXPECT_EQ(told.exit, (ExitResult{true, 4}));
    EXPECT_EQ(told.out, "srv/a/: " + ConvertLine + "srv/b/: " + ConvertLine + MissingLine +
                            "srv/d/: " + ConvertLine + "srv/e/: " + ConvertLine);
    EXPECT_EQ(told.err, "");
    // Without the refusal, the conversion to make is the most serious.
    EXPECT_EQ(run({"--status", "srv/a", "srv/b"}).exit, (ExitResult{true, 3}));
}

TEST_F(SeveralDirectories, YesConvertsEachAndGoesOnPastAFailure) {
    const Outcome converted = run({"--yes", "a", "b", "c", "d", "e"});
    EXPECT_EQ(converted.exit, (ExitResult{true, 1}));
    EXPECT_EQ(converted.out,
              "a: converted to release 2.0's layout.\n"
              "b: converted to release 2.0's layout.\n"
              "d: converted to release 2.0's layout.\n"
              "e: converted to release 2.0's layout.\n"
              "4 converted, 1 refused: c\n");
    EXPECT_EQ(converted.err, MissingFile);
    for (const char* name : {"a", "b", "d", "e"}) EXPECT_TRUE(filesOf(name) == dataSet20(250));
    Files missing = dataSet152(250);
    missing.erase("TV2.DAT");
    EXPECT_TRUE(filesOf("c") == missing) << "the refused directory written";

    // Converted once, each ends converted: nothing is written again.
    const Outcome again = run({"--yes", "a", "b"});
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
    EXPECT_EQ(run({"--status", "--revert", "a", "d"}).exit, (ExitResult{true, 3}));
}

// One directory with --yes and no terminal: as Y from a pipe, nothing said.
TEST_F(SeveralDirectories, YesForOneDirectoryWithoutATerminalConvertsQuietly) {
    const Outcome converted = run({"--yes", "a"});
    EXPECT_EQ(converted.exit, (ExitResult{true, 0}));
    EXPECT_EQ(converted.out, "");
    EXPECT_EQ(converted.err, "");
    EXPECT_TRUE(filesOf("a") == dataSet20(250));
}

// Found before any directory is touched: every set stays as it was.
TEST_F(SeveralDirectories, AUsageErrorTouchesNoDirectory) {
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

}  // namespace
