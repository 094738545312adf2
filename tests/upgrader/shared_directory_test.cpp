// A data directory that someone else can write, converted by root or another
// user: no name leads the run out of the directory, no check by name stands in
// for a check of what was opened, one lock holds the directory whatever is
// renamed in it, and nothing is created before the run knows it can finish.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What one scenario lays in the data directory and in a directory beside it.
using Layout =
    std::function<void(const TemporaryDirectory& data, const TemporaryDirectory& outside)>;

// Who may write the data directory besides the user who runs the upgrader.
enum class Writers { OwnerOnly, AnotherOwner, Group, Everyone };

void shareDirectory(const TemporaryDirectory& data, Writers writers) {
    switch (writers) {
        case Writers::OwnerOnly: chmod(data.path().c_str(), 0700); break;
        case Writers::AnotherOwner:
            ASSERT_EQ(chown(data.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
            chmod(data.path().c_str(), 0755);
            break;
        case Writers::Group: chmod(data.path().c_str(), 02775); break;
        case Writers::Everyone: chmod(data.path().c_str(), 01777); break;
    }
}

const std::string Victim = std::string(80, 'V');  // a file outside that must not change

TEST(SharedDirectory, NoNameLeadsTheRunOutOfADirectoryOthersCanWrite) {
    struct Case {
        const char* name;
        Writers writers;
        Layout lay;
        std::string report;  // empty: the run converts
    };
    const std::string leads = report("Path/File access error", "0134");
    auto linkWithin = [](const char* name) {
        return [name](const TemporaryDirectory& data, const TemporaryDirectory&) {
            fs::create_directory(data.file("files"));
            fs::rename(data.file(name), data.file(std::string("files/") + name));
            fs::create_symlink(std::string("files/") + name, data.file(name));
        };
    };
    auto linkOut = [](const char* name) {
        return [name](const TemporaryDirectory& data, const TemporaryDirectory& outside) {
            fs::remove(data.file(name));
            fs::create_symlink(outside.file("victim"), data.file(name));
        };
    };
    const std::vector<Case> cases = {
        {"AnEntryFileLinkedOut", Writers::AnotherOwner, linkOut("TV2.DAT"), leads},
        {"TheTotalsColorsFileLinkedOut", Writers::AnotherOwner, linkOut("TVTOTCLR.DAT"), leads},
        {"TheTotalsFileLinkedOut", Writers::AnotherOwner,
         [](const auto& data, const auto& outside) {
             // Its bytes would reach TVTOTCLR.DAT, which the other user can read.
             writeFile(outside.file("victim"), totalsFile(250) + Victim);
             fs::remove(data.file("TVTOTDAT.DAT"));
             fs::create_symlink(outside.file("victim"), data.file("TVTOTDAT.DAT"));
         },
         leads},
        {"AnEntryFileWithASecondNameOutside", Writers::AnotherOwner,
         [](const auto& data, const auto& outside) {
             fs::remove(data.file("TV2.DAT"));
             fs::create_hard_link(outside.file("victim"), data.file("TV2.DAT"));
         },
         leads},
        {"ALinkOutThroughASubdirectory", Writers::AnotherOwner,
         [](const auto& data, const auto& outside) {
             fs::create_directory_symlink(outside.path(), data.file("sub"));
             fs::remove(data.file("TV2.DAT"));
             fs::create_symlink("sub/victim", data.file("TV2.DAT"));
         },
         leads},
        {"ALinkOutOfAGroupWritableDirectory", Writers::Group, linkOut("TV2.DAT"), leads},
        {"APlantedJournalForAVictimWithASecondName", Writers::AnotherOwner,
         [](const auto& data, const auto& outside) {
             writeFile(outside.file("victim"), entryFile152(1, 100));
             fs::remove(data.file("TV1.DAT"));
             fs::create_hard_link(outside.file("victim"), data.file("TV1.DAT"));
             // It would put "saved" bytes of its choosing into the victim.
             journal_reader::Manifest manifest = journal_reader::manifestOf(dataSet152(250), 250);
             manifest.files[1].savedChecksum = journal_reader::crc32c(Victim);
             manifest.files[1].originalLength = Victim.size();
             writeFile(data.file(Journal),
                       journal_reader::journal(manifest, {{1, "root::0:0:" + Victim.substr(10)}}));
         },
         leads},
        // Not even a link that stays within the directory is followed: another
        // user could point it at a file of the directory they cannot write.
        {"ALinkWithinTheDirectory", Writers::AnotherOwner, linkWithin("TV2.DAT"), leads},
        {"ALinkWithinAGroupWritableDirectory", Writers::Group, linkWithin("TV2.DAT"), leads},
        {"ALinkWithinADirectoryEveryoneWrites", Writers::Everyone, linkWithin("TV2.DAT"), leads},
        {"TheColoursFileLinkedWithinToAnotherFile", Writers::Everyone,
         [](const auto& data, const auto&) {
             writeFile(data.file("keep.conf"), Victim);
             fs::remove(data.file("TVTOTCLR.DAT"));
             fs::create_symlink("keep.conf", data.file("TVTOTCLR.DAT"));
         },
         leads},
        // In a directory only its owner writes, run by the owner, links lead anywhere.
        {"ALinkOutOfTheOwnersOwnDirectory", Writers::OwnerOnly,
         [](const auto& data, const auto& outside) {
             fs::rename(data.file("TV2.DAT"), outside.file("victim"));
             fs::create_symlink(outside.file("victim"), data.file("TV2.DAT"));
         },
         ""},
    };
    // Met by the conversion over release 1.52's files, and by a revert over
    // release 2.0's.
    for (const bool reverting : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reverting ? ", reverting" : ""));
            TemporaryDirectory data;
            TemporaryDirectory outside;
            writeFiles(data.path(), reverting ? dataSet20(250) : dataSet152(250));
            writeFile(outside.file("victim"), Victim);
            c.lay(data, outside);
            shareDirectory(data, c.writers);
            const Files before = snapshot(data.path());
            const std::string victimBefore = readFile(outside.file("victim"));

            // The report line is the conversion's screen's; a revert has the diagnostic alone.
            std::string said;
            ExitResult exit;
            if (reverting) {
                const StatusOutcome run = revert(data.path());
                exit = run.exit;
                said = run.text;
            } else {
                const RunResult run = upgrade(data.path());
                exit = run.exit;
                said = run.diagnostic;
                if (!c.report.empty()) {
                    EXPECT_EQ(run.report, c.report);
                }
            }
            if (c.report.empty()) {
                EXPECT_EQ(exit, Success) << said;
                EXPECT_EQ(difference(readFile(data.file("TV2.DAT")),
                                     reverting ? entryFile152(2, 100) : entryFile20(2, 100)),
                          "");
                EXPECT_TRUE(fs::is_symlink(data.file("TV2.DAT")));
                continue;
            }
            EXPECT_EQ(exit, Failed);
            EXPECT_NE(said.find("which others can write"), std::string::npos) << said;
            EXPECT_NE(said.find(c.report.substr(c.report.size() - 9)), std::string::npos) << said;
            EXPECT_EQ(readFile(outside.file("victim")), victimBefore) << "the file outside changed";
            EXPECT_TRUE(snapshot(data.path()) == before) << "the refused run changed the directory";
        }
    }
}

TEST(SharedDirectory, TwoNamesOfTheRunForOneFileAreRefusedEverywhere) {
    TemporaryDirectory data;
    writeDataSet(data.path(), 250);
    fs::remove(data.file("TV2.DAT"));
    fs::create_symlink("TV1.DAT", data.file("TV2.DAT"));
    const Files before = snapshot(data.path());
    const RunResult run = upgrade(data.path());
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Path/File access error", "0138"));
    EXPECT_EQ(run.diagnostic,
              "upgrader: TV2.DAT: the same file as TV1.DAT (Path/File access error at 1A2F:0138)");
    EXPECT_TRUE(snapshot(data.path()) == before);
}

// A name checked and then opened can lead elsewhere by the time it is opened.
TEST(SharedDirectory, EveryDataFileIsCheckedByWhatWasOpenedNotByItsName) {
    TemporaryDirectory data;
    TemporaryDirectory elsewhere;
    writeDataSet(data.path(), 250);
    const std::string trace = elsewhere.file("trace");
    ASSERT_EQ(
        upgrade(data.path(), {"strace", "-f", "-o", trace, "-e", "trace=%stat,%lstat,%fstat,statx"})
            .exit,
        Success);
    std::vector<std::string> byName;
    std::istringstream lines(readFile(trace));
    const std::regex dataName(R"re("(TV[^"]*|TVUPGRAD[^"]*)")re");
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, dataName)) byName.push_back(line);
    }
    EXPECT_EQ(byName, std::vector<std::string>{});
}

// A run that holds a directory must hold it whatever is renamed in it: an
// editor or a restore replaces TVTOTDAT.DAT by a copy.
TEST(SharedDirectory, TheLockHoldsWhenTVTOTDATIsReplacedByRename) {
    for (int round = 0; round < 3; ++round) {
        TemporaryDirectory data;
        writeDataSet(data.path(), 1000);
        RunResult first;
        // The first run stops for two seconds at its first sync, with the directory held.
        std::thread slow(
            [&] { first = upgrade(data.path(), injected("fsync", "delay_enter=2000000", 1)); });
        ASSERT_TRUE(waitForDirectoryLock(data.path()));
        writeFile(data.file("TVTOTDAT.NEW"), totalsFile(1000));
        fs::rename(data.file("TVTOTDAT.NEW"), data.file("TVTOTDAT.DAT"));
        const RunResult second = upgrade(data.path());
        slow.join();
        EXPECT_EQ(first.exit, Success) << "round " << round << ": " << first.diagnostic;
        EXPECT_EQ(second.exit, Failed) << "round " << round;
        EXPECT_EQ(second.report, report("Permission denied", "0810")) << "round " << round;
        EXPECT_TRUE(snapshot(data.path()) == dataSet20(1000)) << "round " << round;
    }
}

TEST(SharedDirectory, StatusNeverMakesARunFailAndSaysWhenOneIsInProgress) {
    TemporaryDirectory data;
    std::atomic<bool> stop{false};
    std::atomic<int> looks{0};
    std::thread looking([&] {
        while (!stop) {
            status(data.path());
            ++looks;
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (const auto& entry : fs::directory_iterator(data.path())) fs::remove(entry.path());
        writeDataSet(data.path(), 1000);
        const RunResult run = upgrade(data.path());
        EXPECT_EQ(run.exit, Success) << "round " << round << ": " << run.diagnostic;
        EXPECT_TRUE(snapshot(data.path()) == dataSet20(1000)) << "round " << round;
    }
    stop = true;
    looking.join();
    EXPECT_GT(looks, 20);

    // While a run holds the directory (here stopped at its second sync, with
    // its journal made), --status says so and changes nothing.
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove(entry.path());
    writeDataSet(data.path(), 250);
    std::thread slow([&] { upgrade(data.path(), injected("syncfs", "delay_enter=1500000", 1)); });
    ASSERT_TRUE(waitForDirectoryLock(data.path()));
    const StatusOutcome during = status(data.path());
    slow.join();
    EXPECT_EQ(during.exit, (ExitResult{true, 5}));
    EXPECT_NE(during.text.find("State: a run is in progress."), std::string::npos) << during.text;
    EXPECT_TRUE(snapshot(data.path()) == dataSet20(250));
}

// Before the run creates anything, it knows that it can write every file and
// that the disk has room; otherwise it says so and the directory is as it was.
TEST(SharedDirectory, AFileThatCannotBeWrittenIsReportedBeforeAnythingIsCreated) {
    TemporaryDirectory data;
    writeDataSet(data.path(), 250);
    chmod(data.path().c_str(), 0777);
    for (const char* name : {"TVTOTDAT.DAT", "TV1.DAT", "TV3.DAT"}) {
        chmod(data.file(name).c_str(), 0666);
    }
    chmod(data.file("TV2.DAT").c_str(), 0444);
    const Files before = snapshot(data.path());
    const RunResult run = upgrade(data.path(), harness::asAnotherUser());
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Path/File access error", "0124"));
    EXPECT_EQ(run.diagnostic,
              "upgrader: TV2.DAT: Permission denied (Path/File access error at 1A2F:0124)");
    EXPECT_TRUE(snapshot(data.path()) == before);
    const StatusOutcome said = status(data.path(), harness::asAnotherUser());
    EXPECT_EQ(said.exit, (ExitResult{true, 4}));
    EXPECT_NE(said.text.find("Y would stop with \"Path/File access error\""), std::string::npos)
        << said.text;
}

// A small file system of its own, mounted for the test (root only).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size) {
        mounted_ = mount("tmpfs", directory_.path().c_str(), "tmpfs", 0,
                         ("size=" + size + ",mode=0700").c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(directory_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return directory_.path(); }

private:
    TemporaryDirectory directory_;
    bool mounted_ = false;
};

TEST(SharedDirectory, ADiskWithoutRoomForTheRunIsReportedBeforeAnythingIsCreated) {
    // 64 KiB: the 250 entries' 62 KB fit, their growth and one file's saved bytes do not.
    SmallFileSystem disk("64k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeDataSet(disk.path(), 250);
    const Files before = snapshot(disk.path());
    const StatusOutcome said = status(disk.path());
    EXPECT_EQ(said.exit, (ExitResult{true, 4}));
    EXPECT_NE(said.text.find("Y would stop with \"Disk full\""), std::string::npos) << said.text;
    // One outcome, not a conversion and then its refusal.
    EXPECT_EQ(said.text.find("Y would write"), std::string::npos) << said.text;
    EXPECT_EQ(said.text.find("Y would "), said.text.rfind("Y would ")) << said.text;
    const RunResult run = upgrade(disk.path());
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Disk full", "0728"));
    EXPECT_NE(run.diagnostic.find("bytes free"), std::string::npos) << run.diagnostic;
    EXPECT_TRUE(snapshot(disk.path()) == before);
}

// A revert shrinks the files, but its journal takes a file's saved bytes at the least.
TEST(SharedDirectory, ADiskWithoutRoomForARevertsJournalIsReportedBeforeAnythingIsWritten) {
    // 72 KiB: release 2.0's 250 entries take 68 KiB in pages, and 21 KB of saved bytes do not fit.
    SmallFileSystem disk("72k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeFiles(disk.path(), dataSet20(250));
    ASSERT_TRUE(snapshot(disk.path()) == dataSet20(250)) << "the set itself did not fit";
    const StatusOutcome said = runUpgrader(disk.path(), {"--status", "--revert"});
    EXPECT_EQ(said.exit, (ExitResult{true, 4}));
    EXPECT_NE(said.text.find("--revert would stop with \"Disk full\""), std::string::npos)
        << said.text;
    const StatusOutcome run = revert(disk.path());
    EXPECT_EQ(run.exit, Failed);
    EXPECT_NE(run.text.find("bytes free (Disk full at 1A2F:0728)"), std::string::npos) << run.text;
    EXPECT_TRUE(snapshot(disk.path()) == dataSet20(250));
}

// With room for one file's saved bytes at a time, a revert goes a batch a file.
TEST(SharedDirectory, ADiskWithRoomForSmallBatchesOnlyReverts) {
    SmallFileSystem disk("96k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeFiles(disk.path(), dataSet20(250));
    EXPECT_EQ(revert(disk.path()).exit, Success);
    EXPECT_TRUE(snapshot(disk.path()) == dataSet152(250));
}

TEST(SharedDirectory, ADiskWithRoomForSmallBatchesOnlyConverts) {
    // The files and their growth fit with room for a few files' saved bytes at a time.
    SmallFileSystem disk("500k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    writeDataSet(disk.path(), 1500);
    EXPECT_EQ(upgrade(disk.path()).exit, Success);
    EXPECT_TRUE(snapshot(disk.path()) == dataSet20(1500));
}

TEST(SharedDirectory, SixteenDescriptorsConvertTheLargestSet) {
    TemporaryDirectory data;
    writeDataSet(data.path(), 32767);
    const RunResult run = upgrade(data.path(), {"prlimit", "--nofile=16", "--"});
    EXPECT_EQ(run.exit, Success) << run.report;
    EXPECT_TRUE(snapshot(data.path()) == dataSet20(32767));
}

}  // namespace

namespace journals {

// A journal an interrupted run of `owner` left in a directory everyone may
// write: killed in the middle of TV2.DAT's rewrite, as that user.
// A run of `runner` (root where none) killed in a directory everyone may
// write, over data of `owner` (root's, writable by all, where none).
void killedRunOf(const TemporaryDirectory& data, const passwd* owner, const passwd* runner) {
    writeDataSet(data.path(), 250);
    for (const auto& entry : fs::directory_iterator(data.path())) {
        if (owner != nullptr) {
            ASSERT_EQ(chown(entry.path().c_str(), owner->pw_uid, owner->pw_gid), 0);
        } else {
            chmod(entry.path().c_str(), 0666);
        }
    }
    chmod(data.path().c_str(), 01777);
    std::vector<std::string> prefix =
        runner != nullptr ? harness::asAnotherUser() : std::vector<std::string>{};
    for (const std::string& word : killedAtWrite(150)) prefix.push_back(word);
    ASSERT_FALSE(upgrade(data.path(), prefix).exit.exited);
    ASSERT_TRUE(harness::fileExists(data.file(Journal)));
}

}  // namespace journals

// Only a journal its reader could have trusted is acted on: one of the user
// running the upgrader, of the directory's owner, or of the data's owner.
TEST(SharedDirectory, AJournalOfAnotherUserIsRefusedOneOfTheDatasOwnerIsFinished) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be two users";
    {
        SCOPED_TRACE("another user's journal over root's data, the directory root's");
        TemporaryDirectory data;
        journals::killedRunOf(data, nullptr, &nobody());
        // The TVTOTCLR.DAT it made is that user's too, and refused first (0140).
        fs::remove(data.file("TVTOTCLR.DAT"));
        const Files before = snapshot(data.path());
        const RunResult run = upgrade(data.path());
        EXPECT_EQ(run.exit, Failed);
        EXPECT_EQ(run.report, report("Permission denied", "013C"));
        EXPECT_NE(
            run.diagnostic.find("TVUPGRAD.JNL: owned by user " + std::to_string(nobody().pw_uid)),
            std::string::npos)
            << run.diagnostic;
        EXPECT_TRUE(snapshot(data.path()) == before);
    }
    {
        SCOPED_TRACE("the data owner's journal, in root's directory, finished by root");
        TemporaryDirectory data;
        journals::killedRunOf(data, &nobody(), &nobody());
        const RunResult run = upgrade(data.path());
        EXPECT_EQ(run.exit, Success) << run.diagnostic;
        EXPECT_TRUE(snapshot(data.path()) == dataSet20(250));
    }
    {
        SCOPED_TRACE("the directory owner's journal, finished by root");
        TemporaryDirectory data;
        journals::killedRunOf(data, &nobody(), &nobody());
        ASSERT_EQ(chown(data.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        const RunResult run = upgrade(data.path());
        EXPECT_EQ(run.exit, Success) << run.diagnostic;
        EXPECT_TRUE(snapshot(data.path()) == dataSet20(250));
    }
}

// In a directory everyone may write, a TVTOTCLR.DAT that another user put there
// decides nothing: it is neither written into, kept beside converted files,
// nor read for a revert's total. One of the data's owner is believed.
TEST(SharedDirectory, ATotalsColorsFileOfAnotherUserDecidesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be two users";
    const auto plant = [](const TemporaryDirectory& data, const std::string& bytes) {
        writeFile(data.file("TVTOTCLR.DAT"), bytes);
        ASSERT_EQ(chown(data.file("TVTOTCLR.DAT").c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        chmod(data.file("TVTOTCLR.DAT").c_str(), 0666);
    };
    struct Case {
        const char* name;
        Files set;
        std::string planted;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"a stray one beside release 1.52 data", dataSet152(250), totalsColorsFile(250), {}},
        {"one of a smaller total beside converted data",
         dataSet20(250),
         totalsColorsFile(100),
         {"--revert", "--yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory data;
        writeFiles(data.path(), c.set);
        plant(data, c.planted);
        shareDirectory(data, Writers::Everyone);
        const Files before = snapshot(data.path());
        const RunResult run = c.arguments.empty() ? upgrade(data.path()) : RunResult{};
        const StatusOutcome reverted =
            c.arguments.empty() ? StatusOutcome{run.exit, run.report + "\n" + run.diagnostic}
                                : runUpgrader(data.path(), c.arguments);
        EXPECT_EQ(reverted.exit, Failed) << reverted.text;
        EXPECT_NE(reverted.text.find("1A2F:0140"), std::string::npos) << reverted.text;
        EXPECT_NE(
            reverted.text.find("TVTOTCLR.DAT: owned by user " + std::to_string(nobody().pw_uid)),
            std::string::npos)
            << reverted.text;
        EXPECT_TRUE(snapshot(data.path()) == before) << "a refused run changed a file";
        EXPECT_EQ(status(data.path()).exit, (ExitResult{true, 4}));
    }
    {
        SCOPED_TRACE("the data owner's, in a root directory everyone may write");
        TemporaryDirectory data;
        writeFiles(data.path(), dataSet20(250));
        for (const auto& entry : fs::directory_iterator(data.path()))
            ASSERT_EQ(chown(entry.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        shareDirectory(data, Writers::Everyone);
        EXPECT_EQ(upgrade(data.path()).exit, Success);
        EXPECT_TRUE(snapshot(data.path()) == dataSet20(250));
        EXPECT_EQ(runUpgrader(data.path(), {"--revert", "--yes"}).exit, Success);
        EXPECT_TRUE(snapshot(data.path()) == dataSet152(250));
    }
}

// What a run creates is no more readable than the data, and the data owner's.
TEST(SharedDirectory, WhatTheRunCreatesKeepsTheDatasModesAndOwner) {
    {
        SCOPED_TRACE("a killed run over private data");
        TemporaryDirectory data;
        writeDataSet(data.path(), 250);
        for (const auto& entry : fs::directory_iterator(data.path()))
            chmod(entry.path().c_str(), 0600);
        ASSERT_FALSE(upgrade(data.path(), killedAtWrite(150)).exit.exited);
        struct stat journal {};
        ASSERT_EQ(stat(data.file(Journal).c_str(), &journal), 0);
        EXPECT_EQ(journal.st_mode & 07777, 0600u);
        struct stat colors {};
        ASSERT_EQ(stat(data.file("TVTOTCLR.DAT").c_str(), &colors), 0);
        EXPECT_EQ(colors.st_mode & 07077, 0u) << "TVTOTCLR.DAT readable by others";
    }
    if (geteuid() != 0) return;
    {
        SCOPED_TRACE("root's run in a user's directory");
        TemporaryDirectory data;
        writeDataSet(data.path(), 250);
        for (const auto& entry : fs::directory_iterator(data.path())) {
            ASSERT_EQ(chown(entry.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
            chmod(entry.path().c_str(), 0640);
        }
        ASSERT_EQ(chown(data.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        ASSERT_EQ(upgrade(data.path()).exit, Success);
        struct stat colors {};
        ASSERT_EQ(stat(data.file("TVTOTCLR.DAT").c_str(), &colors), 0);
        EXPECT_EQ(colors.st_uid, nobody().pw_uid);
        EXPECT_EQ(colors.st_gid, nobody().pw_gid);
        EXPECT_EQ(colors.st_mode & ~mode_t(0640) & 07777, 0u);
        // The user's own release 2.0 can write it: a user's run finds nothing to do.
        EXPECT_EQ(upgrade(data.path(), harness::asAnotherUser()).exit, Success);
    }
}
