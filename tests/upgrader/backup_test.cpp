// --backup=DIR: every regular file of the data directory copied into DIR
// before the run's first write, byte for byte, with its mode; a backup that
// cannot be made whole stops the run with nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;

// Every file of a directory, TVUPGRAD.RUN too, by name.
Files everything(const std::string& directory) {
    Files files;
    // Directories and the FIFO are skipped, and nothing is read below the top level. Reading a
    // FIFO that has no writer would hang the test. Unlike snapshot(), this leaves no placeholder
    // for what it skips.
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask keeps the
// permission bits with set-user-ID, set-group-ID and sticky. A failed lstat is recorded as a test
// failure and gives mode 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Data and backup stand side by side in one temporary directory per test. The runs name them
// relative to that directory ("data", "bk"), while the checks use the full paths from data() and
// backup().
class Backup : public testing::Test {
protected:
    std::string data(const std::string& name = "data") const { return top_.file(name); }
    std::string backup() const { return top_.file("bk"); }
    // Creates parent directories too, as "site1/tv" needs. The default of 250 entries makes three
    // entry files of 100, 100 and 50 records.
    void makeSet(const std::string& name, int entries = 250) const {
        std::filesystem::create_directories(data(name));
        writeDataSet(data(name), entries);
    }
    StatusOutcome run(const std::vector<std::string>& arguments) const {
        return runUpgrader(top_.path(), arguments);
    }

    TemporaryDirectory top_;
};

TEST_F(Backup, HoldsEveryRegularFileAsItWasBeforeTheFirstWrite) {
    makeSet("data");
    // A file that is no part of the data set, since the backup must hold every regular file and
    // not just those the conversion rewrites.
    writeFile(data() + "/NOTES.TXT", "kept by release 2.0\n");
    ::chmod((data() + "/TV2.DAT").c_str(), 0640);
    ASSERT_EQ(::mkfifo((data() + "/PIPE").c_str(), 0600), 0);
    // Run by root (as CI runs it), owners are kept too.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((data() + "/TV3.DAT").c_str(), 65534, 65534), 0);
    }
    // Taken once modes, owners and extra files are in place and before the run, so it is exactly
    // what the backup must equal. The FIFO is not in it.
    const Files before = everything(data());
    const StatusOutcome converted = run({"--backup=bk", "--yes", "data"});
    EXPECT_EQ(converted.exit, (ExitResult{true, 0})) << converted.text;
    // snapshot() leaves out the run record but lists the FIFO as "(not a regular file)", so both
    // additions have to be erased before the rest can equal a plain converted set.
    Files after = snapshot(data());
    after.erase("NOTES.TXT");
    after.erase("PIPE");
    EXPECT_TRUE(after == dataSet20(250)) << "the run went on after the backup";
    // Whole maps are compared, so a surplus file in the backup fails here just as a missing or
    // altered one does.
    EXPECT_TRUE(everything(backup()) == before);
    EXPECT_FALSE(harness::fileExists(backup() + "/PIPE")) << "a FIFO is no file to back up";
    EXPECT_EQ(modeOf(backup()), 0700u);
    EXPECT_EQ(modeOf(backup() + "/TV2.DAT"), 0640u);
    // The data file has been converted by now, so this also needs the conversion to have kept its
    // mode.
    EXPECT_EQ(modeOf(backup() + "/TV1.DAT"), modeOf(data() + "/TV1.DAT"));
    if (root) {
        struct stat copy {};
        ASSERT_EQ(::stat((backup() + "/TV3.DAT").c_str(), &copy), 0);
        EXPECT_EQ(copy.st_uid, 65534u);
        EXPECT_EQ(copy.st_gid, 65534u);
    }

    // The way back backs up the converted set likewise.
    std::filesystem::remove_all(backup());
    // The old backup had to go first, because a backup is refused into a directory that is not
    // empty. This map includes a run record if the conversion left one, and the second backup must
    // then hold it too.
    const Files converted20 = everything(data());
    EXPECT_EQ(run({"--revert", "--yes", "--backup=bk", "data"}).exit, (ExitResult{true, 0}));
    EXPECT_TRUE(everything(backup()) == converted20);
}

// Several directories: one subdirectory each, by last name, made distinct.
TEST_F(Backup, OfSeveralDirectoriesGivesEachItsOwnSubdirectory) {
    // Both paths end in "tv", which forces the name clash. The sizes differ, three entry files
    // against two, so backups put in each other's place would not compare equal.
    makeSet("site1/tv");
    makeSet("site2/tv", 150);
    const Files first = everything(data("site1/tv"));
    const Files second = everything(data("site2/tv"));
    const StatusOutcome converted = run({"--yes", "--backup=bk", "site1/tv", "site2/tv"});
    EXPECT_EQ(converted.exit, (ExitResult{true, 0})) << converted.text;
    EXPECT_TRUE(everything(backup() + "/tv") == first);
    EXPECT_TRUE(everything(backup() + "/tv-2") == second);
}

// A backup that cannot be made whole: the run stops at its own fault site,
// the data as it was.
TEST_F(Backup, ThatCannotBeMadeWholeStopsTheRunBeforeItWrites) {
    // prepare lays out what stands at the backup path before the run, prefix is the command put in
    // front of the upgrader, and said must appear in its output.
    struct Case {
        const char* name;
        void (*prepare)(const std::string& backup);
        std::vector<std::string> prefix;
        const char* said;
    };
    const std::string copyOfTV2 = backup() + "/TV2.DAT";
    const Case cases[] = {
        {"DIR not empty",
         [](const std::string& backup) {
             std::filesystem::create_directory(backup);
             writeFile(backup + "/OLD", "x");
         },
         {},
         "upgrader: bk: not empty: a backup goes into a new or an empty directory "
         "(Path/File access error at 1A2F:0840)"},
        {"DIR a link to a directory",
         [](const std::string& backup) {
             // The target is an empty directory, which would do as a backup place by itself, so
             // the link alone is the reason for the refusal.
             std::filesystem::create_directory(backup + ".real");
             std::filesystem::create_directory_symlink(backup + ".real", backup);
         },
         {},
         "upgrader: bk: Not a directory"},
        {"a copy's write fails", [](const std::string&) {},
         injected("pwrite64", "error=ENOSPC", 1, {copyOfTV2}),
         "upgrader: bk/TV2.DAT: No space left on device (Disk full at 1A2F:0840)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh. remove_all on a symbolic link removes just the link, so the
        // directory behind it is removed separately.
        std::filesystem::remove_all(data());
        std::filesystem::remove_all(backup());
        std::filesystem::remove_all(backup() + ".real");
        makeSet("data");
        c.prepare(backup());
        const StatusOutcome refused =
            runUpgrader(top_.path(), {"--yes", "--backup=bk", "data"}, c.prefix);
        EXPECT_EQ(refused.exit, (ExitResult{true, 1}));
        EXPECT_NE(refused.text.find(c.said), std::string::npos) << refused.text;
        // everything() would list a run record as well, so this also shows that the refused run
        // left none in the data directory.
        EXPECT_TRUE(everything(data()) == dataSet152(250)) << "written before the backup was whole";
    }
}

}  // namespace
