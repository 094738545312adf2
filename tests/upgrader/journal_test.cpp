// Nothing lost on an interrupted or repeated upgrade: the journal, the recovery
// of an interrupted run, and runs over data already converted.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/journal_reader.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::readFile;
using harness::runWithoutTerminal;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace dataset;
using namespace upgrade_run;

// The parameter is the number of entries in the data set. The plain TESTs of the same name below
// don't use this class; GoogleTest lists the parameterised ones apart, as
// EntryTotals/RepeatedUpgrade.
class RepeatedUpgrade : public testing::TestWithParam<int> {};

TEST_P(RepeatedUpgrade, ChangesNoByteOfConvertedData) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), GetParam());
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    const auto once = snapshot(directory.path());
    // A finished run must leave no journal, so the state compared after the second run is data
    // alone.
    EXPECT_EQ(once.count(Journal), 0u);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == once) << "a second run changed the files";
}

// 250 entries make two full files of 100 and a last one of 50; 32767 is the largest signed 16-bit
// number.
INSTANTIATE_TEST_SUITE_P(EntryTotals, RepeatedUpgrade, testing::Values(250, 32767));

TEST(RepeatedUpgrade, WritesNothingTheSecondTime) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    // With -y strace prints each descriptor with its path in angle brackets, so a write or
    // truncate of a data file shows as ".DAT>". Comparing bytes would miss a run that rewrote the
    // same content.
    ASSERT_EQ(upgrade(directory.path(), {"strace", "-f", "-y", "-e", "trace=pwrite64,ftruncate",
                                         "-o", directory.file("trace")})
                  .exit,
              Success);
    const std::string trace = readFile(directory.file("trace"));
    std::filesystem::remove(directory.file("trace"));
    EXPECT_EQ(trace.find(".DAT>"), std::string::npos) << trace.substr(0, 2000);
}

TEST(RepeatedUpgrade, KeepsColoursChangedSinceInTheTotalsAndColoursFile) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 120);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    std::string colours = readFile(directory.file("TVTOTCLR.DAT"));
    // Three 16-bit numbers, 14, 1 and 1, take the place of the six bytes from offset 15, so the
    // length and the total stay as they were and only colours differ.
    colours.replace(15, 6, int16(14) + int16(1) + int16(1));
    writeFile(directory.file("TVTOTCLR.DAT"), colours);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_EQ(readFile(directory.file("TVTOTCLR.DAT")), colours);
}

TEST(RepeatedUpgrade, ANewTotalRewritesTheTotalsAndColoursFile) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 120);
    // The file's total, 99, disagrees with the set's 120. Unlike the test above, where the totals
    // agree and the file is kept, it must be written anew.
    writeFile(directory.file("TVTOTCLR.DAT"), totalsColorsFile(99));
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_EQ(readFile(directory.file("TVTOTCLR.DAT")), totalsColorsFile(120));
}

TEST(Identity, LinksOwnersAndPermissionsStayAsTheyAre) {
    TemporaryDirectory directory;
    TemporaryDirectory elsewhere;
    // The rewrite has to happen in place. Writing a new file and renaming it over the old one
    // would turn the link into a plain file, leave the old bytes in real1.dat and under
    // other-name, and give TV2.DAT another inode.
    writeDataSet(directory.path(), 250);
    // TV1.DAT a symbolic link to a file elsewhere, TV2.DAT with a second name.
    std::filesystem::rename(directory.file("TV1.DAT"), elsewhere.file("real1.dat"));
    std::filesystem::create_symlink(elsewhere.file("real1.dat"), directory.file("TV1.DAT"));
    std::filesystem::create_hard_link(directory.file("TV2.DAT"), elsewhere.file("other-name"));
    chmod(directory.file("TV3.DAT").c_str(), 0640);
    struct stat before {};
    stat(directory.file("TV2.DAT").c_str(), &before);

    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_TRUE(std::filesystem::is_symlink(directory.file("TV1.DAT")));
    EXPECT_EQ(difference(readFile(elsewhere.file("real1.dat")), entryFile20(1, 100)), "");
    EXPECT_EQ(difference(readFile(elsewhere.file("other-name")), entryFile20(2, 100)), "");
    struct stat after {};
    stat(directory.file("TV2.DAT").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    struct stat tv3 {};
    stat(directory.file("TV3.DAT").c_str(), &tv3);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(tv3.st_mode & 0777, 0640u);
    // The journal must be gone both beside the link and beside the file it points to.
    EXPECT_FALSE(harness::fileExists(directory.file(Journal)));
    EXPECT_FALSE(harness::fileExists(elsewhere.file(Journal)));
}

TEST(InterruptedUpgrade, AKillInTheMiddleOfAFileLeavesAJournalThatPutsItBack) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    const auto original = snapshot(directory.path());
    // The 150th pwrite is in the middle of TV2.DAT's rewrite.
    const ExitResult killed = upgrade(directory.path(), killedAtWrite(150)).exit;
    // Not exited means that a signal ended the run; otherwise the checks below would look at a
    // finished upgrade.
    EXPECT_FALSE(killed.exited);
    const std::string journal = readFile(directory.file(Journal));
    const std::optional<journal_reader::Manifest> manifest = journal_reader::parseManifest(journal);
    ASSERT_TRUE(manifest.has_value());
    // The four are TVTOTCLR.DAT at index 0, then TV1.DAT to TV3.DAT. This has to hold before index
    // 2, TV2.DAT, is read; its length is 100 records of 206 bytes, 20600.
    ASSERT_EQ(manifest->files.size(), 4u);
    EXPECT_EQ(manifest->files[2].originalLength, 20600u);
    // The one batch holds every file of this set: the entry files' heads are
    // saved (TVTOTCLR.DAT was not there, so it has none).
    std::vector<int> saved;
    for (const journal_reader::Record& record : journal_reader::wholeRecords(journal))
        saved.push_back(record.index);
    EXPECT_EQ(saved, (std::vector<int>{1, 2, 3}));
    const std::string half = readFile(directory.file("TV2.DAT"));
    // Shows that the kill did land inside the rewrite; with TV2.DAT untouched, the restore below
    // would prove nothing.
    EXPECT_NE(half, original.at("TV2.DAT"));
    EXPECT_EQ(journal_reader::restore(journal, half, 2), original.at("TV2.DAT"));

    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    EXPECT_TRUE(snapshot(directory.path()) == dataSet20(250))
        << "the rerun did not end as one uninterrupted run";
}

// The question is answered N, so the run ends successfully before any recovery or conversion: even
// a journal that holds no valid manifest keeps its bytes, and TV1.DAT stays in the 1.52 layout.
TEST(InterruptedUpgrade, TheQuestionAloneTouchesNoJournal) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 120);
    writeFile(directory.file(Journal), "left over");
    EXPECT_EQ(runWithoutTerminal({UPGRADER_PATH}, directory.path(), "N"), Success);
    EXPECT_EQ(readFile(directory.file(Journal)), "left over");
    EXPECT_EQ(difference(readFile(directory.file("TV1.DAT")), entryFile152(1, 100)), "");
}

}  // namespace
