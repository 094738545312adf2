// The upgrader's run state, scenario by scenario: each a small directory, the
// run, and the bytes expected after. What the directory holds is never guessed
// from file contents, and nothing is applied that does not fit.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;
using namespace std::chrono_literals;

TEST(RunState, TwoUpgradersStartedTogetherConvertOnce) {
    // A fixed seed gives the same delays in each execution, from 0 to 29,999 microseconds, so the
    // second start falls at varied points of the first run.
    std::mt19937 random(20261221);
    for (int round = 0; round < 20; ++round) {
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 1000);
        const auto offset = std::chrono::microseconds(random() % 30000);
        RunResult first;
        RunResult second;
        // Each thread writes only its own result, and both are joined before either result is
        // read.
        std::thread one([&] { first = upgrade(directory.path()); });
        std::thread two([&] {
            std::this_thread::sleep_for(offset);
            second = upgrade(directory.path());
        });
        one.join();
        two.join();
        EXPECT_TRUE(snapshot(directory.path()) == dataSet20(1000)) << "round " << round;
        // The loser finds the directory held, writes nothing and says so; one
        // that starts after the winner's end finds the set converted.
        for (const RunResult* run : {&first, &second}) {
            if (run->exit == Success) continue;
            EXPECT_EQ(run->exit, Failed) << "round " << round;
            EXPECT_EQ(run->report, report("Permission denied", "0810")) << "round " << round;
        }
        // Both may succeed, when the second starts after the first has ended, but both failing
        // would mean that they shut each other out.
        EXPECT_TRUE(first.exit == Success || second.exit == Success) << "round " << round;
    }
}

TEST(RunState, ALockHeldElsewhereStopsTheRunBeforeItWritesAnything) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // The lock is on the directory itself.
    const int held = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
    // A flock lock belongs to the open file, so the upgrader's own opening of the directory
    // conflicts with this one even though it is this process's child. Closing the descriptor lets
    // the lock go.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult run = upgrade(directory.path());
    close(held);
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Permission denied", "0810"));
    EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
}

// Converts a set, changes it as release 2.0 could, and runs the upgrader again under strace. The
// edits alter bytes the conversion had written, so a run that compared them with its own output
// could take the files for unconverted.
TEST(RunState, ARunAfterRelease2HasChangedTheDataWritesNothing) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    // What release 2.0 may do since: a new total and colours, field 7 in a form of
    // its own, a record added to the last file.
    std::string colors = readFile(directory.file("TVTOTCLR.DAT"));
    // The total is the first two bytes and the colours are the six from 15 on, three numbers of
    // two bytes. Both replacements keep the file at 21 bytes.
    colors.replace(0, 2, int16(251));
    colors.replace(15, 6, int16(14) + int16(1) + int16(1));
    writeFile(directory.file("TVTOTCLR.DAT"), colors);
    std::string tv1 = readFile(directory.file("TV1.DAT"));
    tv1.replace(114, 8, "1234-567");
    writeFile(directory.file("TV1.DAT"), tv1);
    // TV3.DAT goes from 50 records to 51, in step with the total of 251 set above.
    writeFile(directory.file("TV3.DAT"),
              readFile(directory.file("TV3.DAT")) + record20(sampleEntry(3, 51)));
    const Files edited = snapshot(directory.path());

    // The trace lies beside the directory, not in it, so it does not show in the snapshot. The
    // process number keeps test processes running at once from sharing it.
    const std::string trace = directory.file("../trace-" + std::to_string(getpid()));
    EXPECT_EQ(upgrade(directory.path(), {"strace", "-f", "-y", "-o", trace}).exit, Success);
    // Equal bytes afterwards would not show a file rewritten with what it already held; the list
    // of calls does.
    EXPECT_EQ(changingCalls(readFile(trace)), std::vector<std::string>{});
    std::filesystem::remove(trace);
    EXPECT_TRUE(snapshot(directory.path()) == edited);
}

// A release 1.52 file of exactly its records' length in release 2.0 carries no
// mark of the conversion: it is converted.
TEST(RunState, Release152FilesAMultipleOf210BytesLongAreConverted) {
    TemporaryDirectory directory;
    // 101 records and a part: 21,000 bytes, a multiple of 210.
    writeFiles(directory.path(), {{"TVTOTDAT.DAT", totalsFile(100)},
                                  {"TV1.DAT", entryFile152(1, 102).substr(0, 21000)}});
    EXPECT_EQ(upgrade(directory.path()).exit, Success);
    // The 21,000 bytes given are also exactly the length of 100 converted records, so the length
    // cannot tell the releases apart. What lay beyond the hundredth old record is gone from the
    // result.
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(100));
}

TEST(RunState, AStrayTotalsColorsFileWithARelease152SetIsWrittenAsNew) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 120);
    // The total of 99 disagrees with the set's 120, so the stray file cannot pass for part of a
    // conversion already made.
    writeFile(directory.file("TVTOTCLR.DAT"), totalsColorsFile(99) + "TAIL");
    EXPECT_EQ(upgrade(directory.path()).exit, Success);
    Files expected = dataSet20(120);
    // The run writes the 21 bytes of the totals and colours over the old ones and does not cut the
    // file, so the four bytes after them stay.
    expected["TVTOTCLR.DAT"] += "TAIL";
    EXPECT_TRUE(snapshot(directory.path()) == expected);
}

TEST(RunState, MissingFilesAreReportedAndNothingIsCreated) {
    struct Case {
        const char* name;
        Files given;
        std::string report;
    };
    Files noTotals = dataSet152(250);
    noTotals.erase("TVTOTDAT.DAT");
    Files noSecond = dataSet152(250);
    noSecond.erase("TV2.DAT");
    // The second of three entry files has an error code of its own, 0124. The empty directory
    // fails as the missing totals file does, since that file is looked for first.
    for (const Case& c : {Case{"NoTotalsFile", noTotals, report("File not found", "0120")},
                          Case{"NoSecondOfThree", noSecond, report("File not found", "0124")},
                          Case{"NothingAtAll", {}, report("File not found", "0120")}}) {
        TemporaryDirectory directory;
        writeFiles(directory.path(), c.given);
        const RunResult run = upgrade(directory.path());
        EXPECT_EQ(run.exit, Failed) << c.name;
        EXPECT_EQ(run.report, c.report) << c.name;
        EXPECT_TRUE(snapshot(directory.path()) == c.given) << c.name;
    }
}

// What a directory entry can be besides a regular file.
enum class Odd { Fifo, DanglingLink, Directory, Device };

// Used in the failure messages. The names are picked by the enum's value, so they must stay in the
// order in which Odd declares its members.
std::ostream& operator<<(std::ostream& out, Odd odd) {
    const char* names[] = {"a FIFO", "a dangling link", "a directory", "a device"};
    return out << names[static_cast<int>(odd)];
}

// Puts the odd entry in place of whatever has the name. Only the dangling link uses the outside
// path, which must not exist, so that a file created through the link would turn up there.
void makeOdd(const std::string& path, Odd odd, const std::string& outside) {
    // Removing a name that is not there is no error, which the journal and TVTOTCLR.DAT rely on: a
    // fresh release 1.52 set has neither.
    std::filesystem::remove(path);
    switch (odd) {
        case Odd::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case Odd::DanglingLink: std::filesystem::create_symlink(outside, path); break;
        case Odd::Directory: std::filesystem::create_directory(path); break;
        // /dev/zero never comes to an end, so a program that read it as a data file until the end
        // would not stop.
        case Odd::Device: std::filesystem::create_symlink("/dev/zero", path); break;
    }
}

TEST(RunState, AnOddEntryInAnyNameIsReportedAtOnceAndNothingIsTouched) {
    struct Case {
        const char* name;
        Odd odd;
        std::string report;
    };
    const std::string notRegular = report("Path/File access error", "0130");
    // A dangling link in the name of a file the set needs counts as a missing file. In the name of
    // TVTOTCLR.DAT or the journal, which may rightly be absent, it is refused as not regular,
    // because creating the file through it would write somewhere else.
    const std::vector<Case> cases = {
        {"TVTOTDAT.DAT", Odd::Fifo, notRegular},
        {"TVTOTDAT.DAT", Odd::DanglingLink, report("File not found", "0120")},
        {"TVTOTDAT.DAT", Odd::Directory, notRegular},
        {"TVTOTDAT.DAT", Odd::Device, notRegular},
        {"TVTOTCLR.DAT", Odd::Fifo, notRegular},
        {"TVTOTCLR.DAT", Odd::DanglingLink, notRegular},
        {"TVTOTCLR.DAT", Odd::Directory, notRegular},
        {"TVTOTCLR.DAT", Odd::Device, notRegular},
        {"TV2.DAT", Odd::Fifo, notRegular},
        {"TV2.DAT", Odd::DanglingLink, report("File not found", "0124")},
        {"TV2.DAT", Odd::Directory, notRegular},
        {"TV2.DAT", Odd::Device, notRegular},
        {Journal, Odd::Fifo, notRegular},
        {Journal, Odd::DanglingLink, notRegular},
        {Journal, Odd::Directory, notRegular},
        {Journal, Odd::Device, notRegular},
    };
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        TemporaryDirectory outside;
        writeDataSet(directory.path(), 250);
        makeOdd(directory.file(c.name), c.odd, outside.file("target"));
        const Files given = snapshot(directory.path());
        // Opening a FIFO can wait for another process without end, so the time is checked as well
        // as the answer.
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = upgrade(directory.path());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name << " as " << c.odd;
        EXPECT_EQ(run.exit, Failed) << c.name << " as " << c.odd;
        EXPECT_EQ(run.report, c.report) << c.name << " as " << c.odd;
        EXPECT_TRUE(snapshot(directory.path()) == given) << c.name << " as " << c.odd;
        // A file here would mean that the run had followed the dangling link and created its
        // target.
        EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << c.name << " as " << c.odd;
    }
}

// A killed run leaves its journal; the directory then changes behind it.
class LeftJournal : public testing::Test {
protected:
    void SetUp() override {
        writeDataSet(directory_.path(), 250);
        // Taken before the killed run, so it is the backup a user would restore from: release
        // 1.52's files, with neither a journal nor TVTOTCLR.DAT.
        backup_ = snapshot(directory_.path());
        // Killed in the middle of TV2.DAT's rewrite.
        const RunResult killed = upgrade(directory_.path(), killedAtWrite(150));
        // A run ended by a signal has no exit status. If it did finish, the kill came too late and
        // the tests' bodies, which count on a journal, do not run.
        ASSERT_FALSE(killed.exit.exited);
        ASSERT_TRUE(harness::fileExists(file(Journal)));
    }
    std::string file(std::string_view name) const { return directory_.file(name); }
    // Nothing changed, the journal kept, and a report that says so.
    void expectRefused(const std::string& expectedReport) const {
        // The journal is part of the snapshot, so the comparison afterwards also proves that it
        // was kept unchanged.
        const Files before = snapshot(directory_.path());
        const RunResult run = upgrade(directory_.path());
        EXPECT_EQ(run.exit, Failed);
        EXPECT_EQ(run.report, expectedReport);
        EXPECT_TRUE(snapshot(directory_.path()) == before) << "the refused run changed a file";
    }

    TemporaryDirectory directory_;
    Files backup_;
};

TEST_F(LeftJournal, PutsBackOnlyTheFilesItLeft) {
    EXPECT_EQ(upgrade(directory_.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory_.path()) == dataSet20(250));
}

TEST_F(LeftJournal, AfterTheDirectoryWasRestoredAndAnEntryEditedChangesNothing) {
    // Restored as a copy would: new files in place of the old.
    for (auto [name, bytes] : backup_) {
        // The loop takes each pair by value, so the edit changes a copy and leaves the backup as
        // it was.
        if (name == "TV2.DAT") bytes.replace(0, 8, "EDITED  ");
        // Removed first, so that the name gets a new file rather than new contents in the one the
        // killed run had open.
        std::filesystem::remove(file(name));
        writeFile(file(name), bytes);
    }
    // TV2.DAT is now neither the file whose bytes the journal saved nor one the killed run could
    // have left. Putting the saved bytes back would lose the edit, so the run refuses.
    expectRefused(report("Bad file mode", "0818"));
}

TEST_F(LeftJournal, AfterAnEntryWasEditedInPlaceChangesNothing) {
    std::string tv2 = readFile(file("TV2.DAT"));
    tv2.replace(tv2.size() - 8, 8, "EDITED  ");  // past what the killed rewrite reached
    // Opened without truncating and written at the same length, so it stays the same file and
    // differs only in its last eight bytes. The part already rewritten still looks like an
    // interrupted run's.
    const int fd = open(file("TV2.DAT").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, tv2.data(), tv2.size(), 0), static_cast<ssize_t>(tv2.size()));
    close(fd);
    expectRefused(report("Bad file mode", "0818"));
}

// The total of 251 and the 51 records of TV3.DAT agree with each other, so the directory is a
// sound set; it is just not the one the journal was made for.
TEST_F(LeftJournal, OfAnotherDataSetIsRefused) {
    writeFile(file("TVTOTDAT.DAT"), totalsFile(251));
    writeFile(file("TV3.DAT"), entryFile152(3, 51));
    expectRefused(report("Bad file mode", "081C"));
}

// Journals made up to look like ours.
class CraftedJournal : public testing::Test {
protected:
    void SetUp() override {
        writeDataSet(directory_.path(), 250);
        // Describes the release 1.52 set just written. Tests use it as it is for a journal that
        // fits, or change a copy of it for one that does not.
        manifest_ = journal_reader::manifestOf(dataSet152(250), 250);
    }
    // Nothing changed, the journal kept, and a report that says so.
    void expectRefused(const std::string& journal, const std::string& expectedReport) {
        // The journal is written before the snapshot is taken, so the comparison covers it too.
        writeFile(directory_.file(Journal), journal);
        const Files before = snapshot(directory_.path());
        // The time limit catches a run that starts work on a length the journal made up.
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = upgrade(directory_.path());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_EQ(run.exit, Failed);
        EXPECT_EQ(run.report, expectedReport);
        EXPECT_TRUE(snapshot(directory_.path()) == before) << "the refused run changed a file";
    }
    // Hands the change a copy, so a test can build several journals from the same good manifest.
    // The change comes before the journal is encoded, unlike the bytes that other cases damage
    // afterwards.
    journal_reader::Manifest manifest(std::function<void(journal_reader::Manifest&)> change) const {
        journal_reader::Manifest m = manifest_;
        change(m);
        return m;
    }
    // TV1.DAT as a kill leaves it 20 records into its rewrite.
    std::string halfRewritten() const {
        std::string half = entryFile152(1, 100);
        // 20 records of 210 bytes cover the first 4,200 bytes, which ends inside the twenty-first
        // old record. The rest is still release 1.52's, and the length stays 20,600.
        half.replace(0, 4200, entryFile20(1, 20));
        return half;
    }

    TemporaryDirectory directory_;
    journal_reader::Manifest manifest_;
};

TEST_F(CraftedJournal, AWellFormedOneThatFitsIsApplied) {
    // TV1.DAT half rewritten: it is put back from the record and converted.
    writeFile(directory_.file("TV1.DAT"), halfRewritten());
    writeFile(directory_.file("TVTOTCLR.DAT"), totalsColorsFile(250));  // rewritten already
    // The number before the saved bytes is the file's place in the manifest; for an entry file it
    // is the number in its name, so 1 is TV1.DAT.
    writeFile(directory_.file(Journal),
              journal_reader::journal(manifest_, {{1, entryFile152(1, 100)}}));
    EXPECT_EQ(upgrade(directory_.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory_.path()) == dataSet20(250));
}

TEST_F(CraftedJournal, OneWithAMadeUpLengthIsRefused) {
    const std::string mismatch = report("Bad file mode", "0818");
    // With the file half rewritten, the run needs the saved bytes and cannot simply leave it as it
    // finds it.
    writeFile(directory_.file("TV1.DAT"), halfRewritten());
    // A length that would grow the file to 100 GB, or cut it short.
    for (std::uint64_t length : {std::uint64_t(100'000'000'000), std::uint64_t(100)}) {
        SCOPED_TRACE(length);
        std::string saved = entryFile152(1, 100);
        // The saved bytes follow the made-up length only up to 21,000: for 100 GB the 20,600 bytes
        // are filled out with 400 spaces, and for 100 they are cut to 100.
        saved.resize(std::min<std::uint64_t>(length, 21000), ' ');
        // The checksum is made for the altered bytes, so it agrees with them and the length has to
        // be refused on its own account.
        expectRefused(journal_reader::journal(manifest([&](journal_reader::Manifest& m) {
                                                  m.files[1].originalLength = length;
                                                  m.files[1].savedChecksum =
                                                      journal_reader::crc32c(saved);
                                              }),
                                              {{1, saved}}),
                      mismatch);
    }
}

TEST_F(CraftedJournal, OnesThatDoNotCheckOutAreRefused) {
    // The two codes tell two refusals apart: 081C when the journal as a whole is damaged or
    // belongs to another set, 0818 when its manifest is accepted but a file or its saved bytes do
    // not fit.
    const std::string refused = report("Bad file mode", "081C");
    const std::string mismatch = report("Bad file mode", "0818");
    struct Case {
        const char* name;
        std::string journal;
        std::string report;
        // Prepares the directory for one case, before the snapshot is taken; most cases leave it
        // as SetUp wrote it.
        std::function<void()> lay = [] {};
    };
    std::string damagedManifest = journal_reader::journal(manifest_, {});
    // Changed after encoding, so the journal's own checksum no longer fits its manifest.
    damagedManifest[30] ^= 0x55;
    // TV2.DAT written, and the record of its old bytes damaged.
    std::string damagedRecord = journal_reader::journal(manifest_, {{2, entryFile152(2, 100)}});
    damagedRecord[damagedRecord.size() - 100] ^= 0x55;
    std::string tv2 = entryFile152(2, 100);
    // One converted record of 210 bytes covers the first old record and four bytes of the second.
    // The file therefore has to be put back, and its only saved copy is the damaged one.
    tv2.replace(0, 210, record20(sampleEntry(2, 1)));
    // The cases share one directory, which holds because a refused run changes nothing. The case
    // that rewrites TV2.DAT has to stay last, as the others expect that file whole. In
    // AFileNeitherFoundNorLeft one bit of the checksum differs, so the TV3.DAT on the disk matches
    // nothing the journal knows.
    for (const Case& c : {
             Case{
                 "AnotherDataSet",
                 journal_reader::journal(
                     manifest([](auto& m) { m.totalsRecord = totalsFile(251).substr(0, 15); }), {}),
                 refused},
             Case{"AnotherFileCount",
                  journal_reader::journal(manifest([](auto& m) { m.files.pop_back(); }), {}),
                  refused},
             Case{"ADamagedManifest", damagedManifest, refused},
             Case{"NoBytesAtAll", "", refused},
             Case{"AFileNeitherFoundNorLeft",
                  journal_reader::journal(manifest([](auto& m) { m.files[3].savedChecksum ^= 1; }),
                                          {}),
                  mismatch},
             Case{"ADamagedRecordOfAWrittenFile", damagedRecord, mismatch,
                  [&] { writeFile(directory_.file("TV2.DAT"), tv2); }},
         }) {
        SCOPED_TRACE(c.name);
        c.lay();
        expectRefused(c.journal, c.report);
    }
}

TEST_F(CraftedJournal, AHugeOneIsRefusedWithoutBeingRead) {
    const int fd = open(directory_.file(Journal).c_str(), O_WRONLY | O_CREAT, 0666);
    // The file has the length but takes almost no room on the disk, as none of its bytes are
    // written.
    ASSERT_EQ(ftruncate(fd, 100'000'000'000), 0);  // 100 GB, sparse
    close(fd);
    // The journal is left out of both snapshots, since taking it in would mean reading 100 GB.
    const Files before = snapshot(directory_.path(), /*skip=*/Journal);
    const RunResult run = upgrade(directory_.path());
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Bad file mode", "081C"));
    EXPECT_TRUE(snapshot(directory_.path(), Journal) == before);
}

TEST_F(CraftedJournal, OneThatNeverTookItsNameHoldsNothingAndGoes) {
    // As a power loss leaves a journal being made: its record of the run was
    // not yet on the disk, and the run had written nothing.
    writeFile(directory_.file("TVUPGRAD.NEW"), std::string(700, '\0') + "TVSV garbage");
    EXPECT_EQ(upgrade(directory_.path()).exit, Success);
    // The comparison is of the whole directory, so a TVUPGRAD.NEW left behind would fail it.
    EXPECT_TRUE(snapshot(directory_.path()) == dataSet20(250));
}

// The limit holds for each file, not for their sum. A journal with two saved files of 20,600 bytes
// would need over 41,200, while a converted file of 21,000 stays under the 24,000 allowed.
TEST(RunState, AJournalThatCannotGrowTakesFewerFilesABatch) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // Room for one entry file's saved bytes at a time, not for two.
    EXPECT_EQ(upgrade(directory.path(), {"prlimit", "--fsize=24000", "--"}).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
}

TEST(RunState, AFileSizeLimitBelowWhatTheRunWritesIsADiskFullBeforeAnyWrite) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // 15,000 is below the 21,000 bytes of a full converted entry file, so the run could not finish
    // however few files it took in a batch.
    const RunResult run = upgrade(directory.path(), {"prlimit", "--fsize=15000", "--"});
    EXPECT_EQ(run.exit, Failed);
    EXPECT_EQ(run.report, report("Disk full", "0728"));
    EXPECT_EQ(run.diagnostic,
              "upgrader: .: the conversion writes a file of 21000 bytes, over the file-size limit "
              "of 15000 (Disk full at 1A2F:0728)");
    // The limit is found before the first file is touched; a failure halfway would leave a mixed
    // set.
    EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
    // The same directory converts once the limit is gone, so the refused run left nothing that
    // stands in the way.
    EXPECT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
}

// Makes one system call on the journal fail by strace's injection, then checks the message,
// whether the journal stays and which release the data files are in.
TEST(RunState, TheJournalsOwnFailuresHaveTheirOwnMessages) {
    struct Case {
        const char* name;
        const char* call;
        const char* journal;  // the journal's name the fault is on
        const char* error;
        std::string report;
        bool converted;              // the failure came after the last file
        int when = 1;                // the call's nth on the journal
        const char* also = nullptr;  // a call that fails too, at its first
    };
    // In the third case both the rename and the removal that follows it fail, so the journal stays
    // although the data is converted. In the fourth the journal already has its name when the sync
    // fails, but no data file has been written.
    for (const Case& c : {
             // A sync the journal's file system does not do: no record message.
             Case{"SyncRefused", "fsync", "TVUPGRAD.NEW", "EINVAL",
                  report("Device I/O error", "0714"), false},
             Case{"SyncFailed", "fsync", "TVUPGRAD.NEW", "EIO", report("Device I/O error", "0714"),
                  false},
             // The journal becomes the run's record, or is removed where it cannot.
             Case{"RenameAndRemovalRefused", "renameat", Journal, "EACCES",
                  report("Path/File access error", "0738"), true, 1, "unlinkat"},
             // The first batch's sync, of the whole file system, names the journal too.
             Case{"TheFirstBatchSyncFailed", "syncfs", ".", "EIO",
                  report("Device I/O error", "0714"), false},
         }) {
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        // Only the injected faults matter here, so the trace itself is thrown away.
        std::vector<std::string> trace = {"strace", "-f", "-o", "/dev/null"};
        // The file system's sync names no file: the run's first is the journal's.
        // The journal's last rename is to the run record's name.
        if (c.journal != std::string(".")) {
            // strace then looks only at calls on these paths, and counts only those. Each is given
            // in full and as a bare name, so a call matches whichever way it names the file.
            trace.insert(trace.end(), {"-P", directory.file(c.journal), "-P", c.journal, "-P",
                                       directory.file("TVUPGRAD.RUN"), "-P", "TVUPGRAD.RUN"});
        }
        const std::string calls = c.also ? std::string(c.call) + "," + c.also : c.call;
        // The when number picks a single call: with 1 the first matching call fails and later ones
        // go through.
        trace.insert(trace.end(), {"-e", "trace=" + calls, "-e",
                                   std::string("inject=") + c.call + ":error=" + c.error +
                                       ":when=" + std::to_string(c.when)});
        // The second fault has its own count, so it strikes the first removal even though the
        // rename has failed before it.
        if (c.also)
            trace.insert(trace.end(),
                         {"-e", std::string("inject=") + c.also + ":error=" + c.error + ":when=1"});
        const RunResult run = upgrade(directory.path(), trace);
        EXPECT_EQ(run.exit, Failed) << c.name;
        EXPECT_EQ(run.report, c.report) << c.name;
        // The journal is taken out of the snapshot while it is being checked, so that what is left
        // can be compared with a plain data set.
        Files now = snapshot(directory.path());
        // A journal that records no run in progress is not left behind.
        EXPECT_EQ(now.erase(Journal), c.converted || c.call == std::string("syncfs") ? 1u : 0u)
            << c.name;
        // Except after the late rename failure, the data files must still be release 1.52's, byte
        // for byte.
        EXPECT_TRUE(now == (c.converted ? dataSet20(250) : dataSet152(250))) << c.name;
    }
    // A sync that a signal interrupted is made again.
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // Only the first syncfs is interrupted. A run that took the interruption for a failed sync
    // would stop here with an error.
    const RunResult run = upgrade(directory.path(), injected("syncfs", "error=EINTR", 1));
    EXPECT_EQ(run.exit, Success) << run.report;
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
}

// The exit status tells a script what Y would do: 0 nothing, 3 convert or finish,
// 4 refuse, 5 wait for the run in progress; with --revert, what --revert would.
TEST(Status, SaysWhatTheDirectoryHoldsAndWhatYWouldDoWritingNothing) {
    // One case gives the answers for both ways of asking: the text is the same with and without
    // --revert, and only the exit status differs.
    struct Case {
        const char* name;
        std::function<void(const TemporaryDirectory&)> lay;
        int status;
        std::string text;  // standard output, then standard error
        int revertStatus;
        std::string revertText;  // the lines after Y's
    };
    const std::string entries250 = "Entries: 250 in 3 entry files, TV1.DAT to TV3.DAT.\n";
    int heldJournal = -1;  // a run in progress, as far as --status can tell
    const std::vector<Case> cases = {
        {"Release152", [](const auto& d) { writeDataSet(d.path(), 250); }, 3,
         entries250 +
             "State: release 1.52 data.\nY would write TVTOTCLR.DAT and convert TV1.DAT to "
             "TV3.DAT.\n",
         0, "--revert would write nothing: release 1.52 data, and no TVTOTCLR.DAT.\n"},
        {"AStrayTotalsColorsFile",
         [](const auto& d) {
             // 250 entries fill three files and 99 fit in one, so the two totals disagree on how
             // many entry files there are, and status has to tell both.
             writeDataSet(d.path(), 250);
             writeFile(d.file("TVTOTCLR.DAT"), totalsColorsFile(99));
         },
         3,
         "Entries: 250 by TVTOTDAT.DAT in 3 entry files, TV1.DAT to TV3.DAT; 99 by TVTOTCLR.DAT, "
         "which --revert reads, in 1 entry file, TV1.DAT.\n"
         "State: release 1.52 data.\nY would write TVTOTCLR.DAT and convert TV1.DAT to "
         "TV3.DAT.\n",
         4,
         "--revert would stop with \"Bad file mode\" and change nothing (upgrader: TVTOTCLR.DAT: "
         "its total or texts are not TVTOTDAT.DAT's, beside release 1.52 files: nothing to "
         "revert (Bad file mode at 1A2F:0838)): see upgrader(1).\n"},
        {"Converted", [](const auto& d) { writeFiles(d.path(), dataSet20(250)); }, 0,
         entries250 + "State: converted by an earlier run.\nY would write nothing.\n", 3,
         "--revert would revert TV1.DAT to TV3.DAT to release 1.52's layout and remove "
         "TVTOTCLR.DAT.\n"},
        {"Interrupted",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             // Killed 47 records into TV2.DAT.
             upgrade(d.path(), killedAtWrite(150));
         },
         3,
         entries250 +
             "State: a run was interrupted (TVUPGRAD.JNL). TVTOTCLR.DAT and TV1.DAT rewritten, "
             "TV2.DAT partly.\nY would put back TV2.DAT from the journal, then convert TV2.DAT "
             "and TV3.DAT.\n",
         4,
         "--revert would stop with \"Bad file mode\" and change nothing (upgrader: TVUPGRAD.JNL: "
         "the journal of an interrupted conversion: run upgrader without --revert to finish it "
         "(Bad file mode at 1A2F:081C)): see upgrader(1).\n"},
        {"Mixed",
         [](const auto& d) {
             writeFiles(d.path(), dataSet20(250));
             // TV2.DAT goes back to release 1.52 between two converted files. Y can finish that,
             // while --revert refuses until the conversion is whole.
             writeFile(d.file("TV2.DAT"), entryFile152(2, 100));
         },
         3,
         entries250 +
             "State: TV1.DAT and TV3.DAT converted, TV2.DAT release 1.52 data.\nY would convert "
             "TV2.DAT.\n",
         4,
         "--revert would stop with \"Bad file mode\" and change nothing (upgrader: TV2.DAT: "
         "release 1.52 data beside converted files: run upgrader without --revert to finish the "
         "conversion first (Bad file mode at 1A2F:082C)): see upgrader(1).\n"},
        {"ConvertedWithoutTheColoursFile",
         [](const auto& d) {
             writeFiles(d.path(), dataSet20(250));
             // Y can write the file anew because TVTOTDAT.DAT is still there, but --revert takes
             // release 2.0's total from TVTOTCLR.DAT and has to stop.
             std::filesystem::remove(d.file("TVTOTCLR.DAT"));
         },
         3,
         entries250 + "State: converted by an earlier run, and no TVTOTCLR.DAT.\nY would write "
                      "TVTOTCLR.DAT.\n",
         4,
         "--revert would stop with \"File not found\" and change nothing (upgrader: "
         "TVTOTCLR.DAT: release 2.0 keeps the entry total there, which reverting needs: restore "
         "TVTOTCLR.DAT from the backup (File not found at 1A2F:0834)): see upgrader(1).\n"},
        {"AJournalOfAnotherSet",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             // The journal is well formed but made for a set of 7 entries, so it is refused for
             // not fitting this one and not for being damaged.
             writeFile(d.file(Journal),
                       journal_reader::journal(journal_reader::manifestOf(dataSet152(7), 7), {}));
         },
         4,
         entries250 + "State: a journal this run cannot finish (TVUPGRAD.JNL).\n" +
             "Y would stop with \"Bad file mode\" and change nothing (upgrader: TVUPGRAD.JNL: the "
             "journal of another data set (Bad file mode at 1A2F:081C)): see upgrader(1).\n",
         4,
         "--revert would stop with \"Bad file mode\" and change nothing (upgrader: TVUPGRAD.JNL: "
         "the journal of an interrupted conversion: run upgrader without --revert to finish it "
         "(Bad file mode at 1A2F:081C)): see upgrader(1).\n"},
        {"AMissingEntryFile",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             std::filesystem::remove(d.file("TV3.DAT"));
         },
         4,
         "State: a data file missing, or not to be opened or written.\n"
         "Y would stop with \"File not found\" and change nothing (upgrader: TV3.DAT: No such "
         "file or directory (File not found at 1A2F:0124)): see upgrader(1).\n",
         4, "--revert would stop likewise.\n"},
        {"ARunInProgress",
         [&](const auto& d) {
             writeDataSet(d.path(), 250);
             // The descriptor is kept outside the function because the lock lasts only while it is
             // open; the loop over the cases needs it after this returns.
             heldJournal = open(d.file(Journal).c_str(), O_RDWR | O_CREAT, 0666);
             // Zeroed fields mean from the start of the file with no end, so the lock covers all
             // of it. A lock of this kind also requires the process field to be zero.
             struct flock whole {};
             whole.l_type = F_WRLCK;
             // The lock belongs to the open file and not to the process. Here only the journal is
             // locked, not the directory, and that alone must be enough for status to answer 5.
             ASSERT_EQ(fcntl(heldJournal, F_OFD_SETLK, &whole), 0);
         },
         5,
         entries250 +
             "State: a run is in progress.\nY would stop with \"Permission denied\": another "
             "upgrader is working on this directory.\n",
         5, "--revert would stop likewise.\n"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        // The trace and the output go to a second directory, so that they cannot appear in the
        // snapshots of the first.
        TemporaryDirectory elsewhere;
        c.lay(directory);
        const Files before = snapshot(directory.path());
        const std::string trace = elsewhere.file("trace");
        for (const bool revert : {false, true}) {
            // The time limit of 10 seconds ends a status that hangs, which then shows as a wrong
            // exit status. strace passes on the exit status of the program it runs.
            std::vector<std::string> command = {"timeout", "10",  "strace",      "-f",      "-y",
                                                "-o",      trace, UPGRADER_PATH, "--status"};
            if (revert) command.push_back("--revert");
            const ExitResult exit =
                harness::runWithoutTerminal(command, directory.path(), "", elsewhere.file("out"));
            EXPECT_EQ(exit, (ExitResult{true, revert ? c.revertStatus : c.status}))
                << c.name << (revert ? " --revert" : "");
            // The whole output is compared, so a change to any message of the upgrader quoted here
            // has to be made in this table too.
            EXPECT_EQ(readFile(elsewhere.file("out")), c.text + c.revertText) << c.name;
            EXPECT_EQ(changingCalls(readFile(trace)), std::vector<std::string>{}) << c.name;
            EXPECT_TRUE(snapshot(directory.path()) == before) << c.name;
        }
    }
    close(heldJournal);
}

// --status answers 5 from the moment anything holds the directory, and 4 where
// Y would fail for a reason it can see without writing.
// --status speaks in one shape, whatever the directory holds: a "State:" line,
// what Y would do, and a line that starts "--revert would".
TEST(Status, SpeaksInOneShapeInEveryState) {
    struct Laid {
        const char* name;
        std::function<void(const TemporaryDirectory&)> lay;
    };
    // The killed runs stop at a fixed write: 150 falls in the conversion's second entry file and
    // 60 in its first. One state loses its journal afterwards, so status has only the files' bytes
    // to go by.
    const Laid states[] = {
        {"release 1.52 data", [](const auto& d) { writeDataSet(d.path(), 250); }},
        {"converted", [](const auto& d) { writeFiles(d.path(), dataSet20(250)); }},
        {"an interrupted conversion",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             upgrade(d.path(), killedAtWrite(150));
         }},
        {"an interrupted revert",
         [](const auto& d) {
             writeFiles(d.path(), dataSet20(250));
             // The kill comes during the way back, so the journal left behind is a revert's and
             // not a conversion's.
             runUpgrader(d.path(), {"--revert", "--yes"}, killedAtWrite(60));
         }},
        {"a file cut short, no journal",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             upgrade(d.path(), killedAtWrite(60));
             std::filesystem::remove(d.file(Journal));
         }},
        {"a missing entry file",
         [](const auto& d) {
             writeDataSet(d.path(), 250);
             std::filesystem::remove(d.file("TV2.DAT"));
         }},
    };
    for (const Laid& state : states) {
        TemporaryDirectory directory;
        state.lay(directory);
        const std::string text = status(directory.path()).text;
        std::istringstream lines(text);
        int stateLines = 0, revertLines = 0;
        for (std::string line; std::getline(lines, line);) {
            // A comparison that holds adds one. Only lines that begin with the words count, so the
            // same words further along in a message do not.
            stateLines += line.starts_with("State: ");
            revertLines += line.starts_with("--revert would ");
        }
        EXPECT_EQ(stateLines, 1) << state.name << ":\n" << text;
        EXPECT_EQ(revertLines, 1) << state.name << ":\n" << text;
    }
}

// --status answers for Y and for --revert, and reads each entry file once for both.
TEST(Status, ReadsEachEntryFileOnce) {
    for (const bool converted : {false, true}) {
        TemporaryDirectory directory;
        writeFiles(directory.path(), converted ? dataSet20(250) : dataSet152(250));
        // The suffix is added to the directory's own path, which puts the trace next to the
        // directory and not inside it.
        const std::string trace = directory.path() + ".trace";
        // With -y strace prints the path behind each descriptor, which is what ties a read to its
        // file.
        const StatusOutcome told = runUpgrader(
            directory.path(), {"--status"},
            {"strace", "-f", "-y", "-e", "trace=read,pread64,readv,preadv", "-o", trace});
        EXPECT_EQ(told.exit, (ExitResult{true, converted ? 0 : 3})) << told.text;
        std::map<std::string, int> reads;
        std::istringstream lines(readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            for (int file = 1; file <= 3; ++file) {
                // The closing bracket is the one strace puts after a descriptor's path, so the
                // match ends at the end of the name.
                const std::string name = "/TV" + std::to_string(file) + ".DAT>";
                if (line.find(name) != std::string::npos) ++reads[name];
            }
        }
        std::filesystem::remove(trace);
        for (int file = 1; file <= 3; ++file) {
            // Calls are counted, not bytes, so the file has to be taken in a single read. A file
            // that was never read gives 0 and fails too.
            EXPECT_EQ(reads["/TV" + std::to_string(file) + ".DAT>"], 1)
                << "TV" << file << ".DAT, " << (converted ? "converted" : "release 1.52");
        }
    }
}

TEST(Status, TellsAHeldDirectoryAndOneThatTakesNoNewFile) {
    const std::string inProgress = "State: a run is in progress.";
    {
        SCOPED_TRACE("held by another process");
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        const int held = open(directory.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // Status has to run before the descriptor is closed, as closing it gives up the lock.
        const StatusOutcome told = status(directory.path());
        close(held);
        EXPECT_EQ(told.exit, (ExitResult{true, 5})) << told.text;
        EXPECT_NE(told.text.find(inProgress), std::string::npos) << told.text;
    }
    {
        SCOPED_TRACE("held by a run that has not made its journal yet");
        TemporaryDirectory directory;
        TemporaryDirectory elsewhere;
        writeDataSet(directory.path(), 250);
        // The run holds still for a while right after it has taken the lock.
        std::thread run(
            [&] { upgrade(directory.path(), injected("flock", "delay_exit=1500000", 1)); });
        // Without this wait status could look before the other run has the lock, and would then
        // describe release 1.52 data. The injected delay keeps the run still for 1.5 seconds from
        // that moment.
        ASSERT_TRUE(waitForDirectoryLock(directory.path()));
        // Looked up before status is asked: if a journal were there already, the answer could come
        // from it and not from the directory's lock.
        const bool journalYet = harness::fileExists(directory.file(Journal)) ||
                                harness::fileExists(directory.file("TVUPGRAD.NEW"));
        const StatusOutcome told = status(directory.path());
        run.join();
        EXPECT_FALSE(journalYet);
        EXPECT_EQ(told.exit, (ExitResult{true, 5})) << told.text;
        // Status looked in while the run held the directory, and the run still finished its
        // conversion.
        EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250));
    }
    if (geteuid() != 0) return;
    {
        SCOPED_TRACE("a directory that takes no new file");
        TemporaryDirectory directory;
        writeDataSet(directory.path(), 250);
        // The files go to the user who will run the upgrader, so that they can be opened for
        // writing and only the directory stands in the way.
        for (const auto& [name, bytes] : snapshot(directory.path())) {
            ASSERT_EQ(chown(directory.file(name).c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        }
        ASSERT_EQ(chown(directory.path().c_str(), nobody().pw_uid, nobody().pw_gid), 0);
        // Without write permission on the directory no name can be added to it, so the journal
        // cannot be made. Root would not be held back by the mode, which is why another user runs
        // the upgrader.
        chmod(directory.path().c_str(), 0555);
        const StatusOutcome told = status(directory.path(), harness::asAnotherUser());
        EXPECT_EQ(told.exit, (ExitResult{true, 4})) << told.text;
        EXPECT_NE(told.text.find("the directory takes no new file"), std::string::npos)
            << told.text;
        // The real run bears out what status foretold: it fails as the journal is to be made,
        // before any data file is changed.
        const RunResult run = upgrade(directory.path(), harness::asAnotherUser());
        EXPECT_EQ(run.report, report("Path/File access error", "0710"));
        EXPECT_TRUE(snapshot(directory.path()) == dataSet152(250));
    }
}

TEST(RunState, AnUnreadableTotalsColorsFileIsWrittenWithoutSavingIt) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // 30 bytes, nine more than the run writes, so it can be seen afterwards that the rest was left
    // alone.
    writeFile(directory.file("TVTOTCLR.DAT"), std::string(30, 'C'));
    // Whoever runs the upgrader must be able to make the journal here, so that only TVTOTCLR.DAT's
    // mode is out of the ordinary.
    chmod(directory.path().c_str(), 0777);
    for (const auto& [name, bytes] : snapshot(directory.path())) {
        chmod(directory.file(name).c_str(), 0666);
    }
    // Write-only for its owner, who runs the upgrader.
    chmod(directory.file("TVTOTCLR.DAT").c_str(), 0200);
    // As root the test hands the file to the user the upgrader is run as. Otherwise the file
    // already belongs to the user running the test.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(directory.file("TVTOTCLR.DAT").c_str(), nobody().pw_uid, nobody().pw_gid),
                  0);
    }
    const RunResult run = upgrade(directory.path(), harness::asAnotherUser());
    EXPECT_EQ(run.exit, Success) << run.report;
    Files expected = dataSet20(250);
    // The first 21 of the 30 bytes are replaced and the last nine stay as they were, though the
    // run could never read them.
    expected["TVTOTCLR.DAT"] += std::string(9, 'C');
    EXPECT_TRUE(snapshot(directory.path()) == expected);
}

}  // namespace
