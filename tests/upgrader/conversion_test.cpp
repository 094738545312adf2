// The conversion, run by the real upgrader on real data files.
#include "upgrader/conversion.h"
#include "upgrader/data_set.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::readFile;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace std::chrono_literals;
using namespace dataset;

TEST(FileSplit, EntryTotalsToFilesAndTheRecordsOfTheLast) {
    struct Case {
        int entryTotal;
        int files;
        int lastRecords;
    };
    // Totals up to 100, negative ones included, give one file of 100 records. Above that the count
    // is rounded up and the last file takes the rest: 250 gives 3 files and 250 - 200 = 50
    // records, 32767 gives 328 files and 32767 - 32700 = 67. The two extremes are the limits of
    // the signed 16-bit total.
    for (const Case& c : {Case{-5, 1, 100}, Case{0, 1, 100}, Case{1, 1, 100}, Case{50, 1, 100},
                          Case{100, 1, 100}, Case{101, 2, 1}, Case{200, 2, 100}, Case{201, 3, 1},
                          Case{250, 3, 50}, Case{32767, 328, 67}, Case{-32768, 1, 100}}) {
        const upgrader::FileSplit split =
            upgrader::fileSplit(static_cast<std::int16_t>(c.entryTotal), 100);
        EXPECT_EQ(split.entryFileCount, c.files) << c.entryTotal;
        EXPECT_EQ(split.lastFileRecords, c.lastRecords) << c.entryTotal;
    }
}

TEST(HyphenateField7, TheFirstTwoADashTheLastTwo) {
    struct Case {
        std::string field;
        std::string result;
    };
    // Four blanks get a dash like any other bytes here, although a converted record has eight
    // blanks for them: hyphenate() itself does not treat blanks as a special case. The zero bytes
    // need an explicit length, as a plain literal would end at the first one.
    for (const Case& c : {Case{"1290", "12-90"}, Case{"    ", "  -  "}, Case{"12 9", "12- 9"},
                          Case{std::string(4, '\0'), std::string("\0\0-\0\0", 5)}}) {
        EXPECT_EQ(upgrader::hyphenate(c.field), c.result);
    }
}

// A release 2.0 field 7 fits release 1.52 where converting its four bytes
// back gives it again.
TEST(FitsRelease152, TheConversionsShapesAlone) {
    struct Case {
        std::string field;
        bool fits;
    };
    // "12-90   " goes back to "1290" and converts to itself again. "  -     " does not fit: it
    // would go back to four blanks, and those convert to eight blanks without a dash. "12-90  X"
    // would lose its last byte, and eight zero bytes have no dash in third place.
    for (const Case& c :
         {Case{"12-90   ", true}, Case{"        ", true}, Case{"12- 9   ", true},
          Case{std::string("\0\0-\0\0   ", 8), true}, Case{" 1-     ", true},
          Case{"  -     ", false}, Case{"1234-567", false}, Case{"12-90  X", false},
          Case{"1290    ", false}, Case{"12+90   ", false}, Case{std::string(8, '\0'), false}}) {
        ASSERT_EQ(c.field.size(), 8u);
        EXPECT_EQ(upgrader::fitsRelease152(c.field), c.fits) << testing::PrintToString(c.field);
    }
}

TEST(EntryFileName, DigitsAlone) {
    EXPECT_EQ(upgrader::entryFileName(9), "TV9.DAT");
    EXPECT_EQ(upgrader::entryFileName(10), "TV10.DAT");
    EXPECT_EQ(upgrader::entryFileName(328), "TV328.DAT");
}

// Runs the real upgrader in a pseudo-terminal on a temporary directory of its own. Tests lay out
// release 1.52 files, run it, and compare the result with bytes built by the dataset helpers.
class Conversion : public testing::Test {
protected:
    std::string file(std::string_view name) const { return directory_.file(name); }
    std::string read(std::string_view name) const { return readFile(file(name)); }
    void write(std::string_view name, std::string_view content) const {
        writeFile(file(name), content);
    }

    void writeDataSet(int entryTotal) const {
        // The qualifier is needed because the member of the same name hides the namespace's
        // function.
        dataset::writeDataSet(directory_.path(), entryTotal);
    }
    void expectConverted(int entryTotal) const {
        EXPECT_EQ(read("TVTOTDAT.DAT"), totalsFile(entryTotal));
        EXPECT_EQ(read("TVTOTCLR.DAT"), totalsColorsFile(entryTotal));
        const int files = entryFileCount(entryTotal);
        for (int f = 1; f <= files; ++f) {
            // A failed ASSERT leaves this helper but not the test that called it, so one differing
            // file ends the comparison and the test goes on.
            ASSERT_EQ(
                difference(read(entryFileName(f)), entryFile20(f, fileRecords(entryTotal, f))), "")
                << entryFileName(f);
        }
        // The number after the last must be free, so a conversion that made one file too many is
        // caught.
        EXPECT_FALSE(harness::fileExists(file(entryFileName(files + 1))));
    }

    // The prefix goes before the upgrader's path, so tools such as strace or prlimit can start it.
    // The "Y" typed ahead answers the question asked before converting.
    SessionOptions upgrader(std::vector<std::string> prefix = {}) const {
        SessionOptions options;
        options.command = std::move(prefix);
        options.command.push_back(UPGRADER_PATH);
        options.directory = directory_.path();
        options.typeAhead = "Y";
        return options;
    }
    ExitResult run(std::vector<std::string> prefix = {}) const {
        PtySession session(upgrader(std::move(prefix)));
        return session.waitForExit(60s);
    }

    TemporaryDirectory directory_;
};

TEST_F(Conversion, AThreeFileSetByteForByte) {
    writeDataSet(250);
    EXPECT_EQ(run(), (ExitResult{true, 0}));
    expectConverted(250);
}

TEST_F(Conversion, TheLargestSetOf328Files) {
    writeDataSet(32767);
    EXPECT_EQ(run(), (ExitResult{true, 0}));
    expectConverted(32767);
}

TEST_F(Conversion, TotalsOfEveryKindGiveOneFileOfAHundredRecordsOrMore) {
    for (int entryTotal : {-5, 0, 1, 100, 101, 200}) {
        // A directory for each total, so that entry files of an earlier total cannot be counted
        // with those of the next.
        TemporaryDirectory fresh;
        writeFile(fresh.file("TVTOTDAT.DAT"), totalsFile(entryTotal));
        // Entry files that hold nothing yet: every record comes in as zero bytes.
        for (int f = 1; f <= (entryTotal > 100 ? 2 : 1); ++f) {
            writeFile(fresh.file(entryFileName(f)), "");
        }
        SessionOptions options = upgrader();
        options.directory = fresh.path();
        PtySession session(options);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 0}));
        std::vector<std::size_t> lengths;
        // Counts up to the first missing number, so a surplus file next in line would lengthen the
        // list and fail the comparison.
        for (int f = 1; harness::fileExists(fresh.file(entryFileName(f))); ++f) {
            lengths.push_back(readFile(fresh.file(entryFileName(f))).size());
        }
        // Lengths are records times 210 bytes: a total of 101 gives 100 * 210 = 21000 and 1 * 210
        // = 210.
        const std::vector<std::size_t> expected =
            entryTotal == 101   ? std::vector<std::size_t>{21000, 210}
            : entryTotal == 200 ? std::vector<std::size_t>{21000, 21000}
                                : std::vector<std::size_t>{21000};
        EXPECT_EQ(lengths, expected) << entryTotal;
    }
}

TEST_F(Conversion, AShortEntryFileIsFilledWithConvertedZeroRecords) {
    write("TVTOTDAT.DAT", totalsFile(100));
    write("TV1.DAT", entryFile152(1, 30));
    EXPECT_EQ(run(), (ExitResult{true, 0}));
    std::string expected = entryFile20(1, 30);
    // A converted zero record is not all zeros: its field 7 becomes two zero bytes, a dash, two
    // zero bytes and three blanks.
    for (int record = 31; record <= 100; ++record) expected += zeroRecord20();
    EXPECT_EQ(difference(read("TV1.DAT"), expected), "");
}

TEST_F(Conversion, AnEntryFileLongerThanItsRecordsKeepsItsTail) {
    write("TVTOTDAT.DAT", totalsFile(50));  // one file, converted with its first 100 records
    const std::string original = entryFile152(1, 150);  // 30,900 bytes
    write("TV1.DAT", original);
    EXPECT_EQ(run(), (ExitResult{true, 0}));
    // The 100 converted records take 100 * 210 = 21000 bytes, 400 more than the 20600 they came
    // from. The tail therefore starts inside old record 102, and what lies from byte 21000 on
    // stays where it was.
    EXPECT_EQ(difference(read("TV1.DAT"), entryFile20(1, 100) + original.substr(100 * 210)), "");
}

TEST_F(Conversion, AnExistingLongerTotalsColorsFileKeepsItsTail) {
    writeDataSet(120);
    write("TVTOTCLR.DAT", std::string(30, 'Q'));
    EXPECT_EQ(run(), (ExitResult{true, 0}));
    // The file's own content is 21 bytes long, so 30 - 21 = 9 of the old bytes remain.
    EXPECT_EQ(read("TVTOTCLR.DAT"), totalsColorsFile(120) + std::string(9, 'Q'));
}

TEST_F(Conversion, EveryRecordIsOnePositionedTransferOfItsLength) {
    // Each record is read and written by itself, at its place, and nothing is held back.
    writeDataSet(250);
    // With -y strace prints the path behind each descriptor, which the pattern below needs to pick
    // out the .DAT files; -s 0 keeps record contents out of the trace.
    EXPECT_EQ(
        run({"strace", "-f", "-y", "-s", "0", "-e", "trace=pread64,pwrite64", "-o", file("trace")}),
        (ExitResult{true, 0}));
    std::istringstream trace(read("trace"));
    const std::regex call(R"((pread64|pwrite64)\(\d+<[^>]*\.DAT>, .*, (\d+), (\d+)\) += (-?\d+))");
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    for (std::string line; std::getline(trace, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) continue;
        // Length and offset, such as "210@420" for the third record written. Reads and writes go
        // into separate lists, so the order within each is checked but not how they interleave.
        const std::string what = match[2].str() + "@" + match[3].str();
        (match[1] == "pread64" ? reads : writes).push_back(what);
    }
    // Before anything is written, the bytes the rewrites will overwrite, read
    // once for the journal; then each file's records, which must be those bytes.
    std::vector<std::string> expectedReads{"15@0", "20600@0", "20600@0", "10300@0"};
    // The 21 bytes of TVTOTCLR.DAT are written before any entry file's records.
    std::vector<std::string> expectedWrites{"21@0"};
    for (int records : {100, 100, 50}) {
        for (int record = 0; record < records; ++record) {
            expectedReads.push_back("206@" + std::to_string(record * 206));
            expectedWrites.push_back("210@" + std::to_string(record * 210));
        }
    }
    EXPECT_EQ(reads, expectedReads);
    EXPECT_EQ(writes, expectedWrites);
}

TEST_F(Conversion, OnTwentyFourRowsTheStatusLineIsOnTheLastRow) {
    writeDataSet(1000);
    // 1000 entries make ten files, and strace holds up the first write to the tenth for 1,000,000
    // microseconds. That keeps its status line on the screen long enough to be looked at.
    SessionOptions options =
        upgrader(upgrade_run::injected("pwrite64", "delay_enter=1000000", 1, {"TV10.DAT"}));
    options.rows = 24;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(24, 1, "CONVERTING FILE NUMBER:  10 ", 20s))
        << session.screen().dump();
    EXPECT_EQ(session.screen().cursor().row, 24);
    EXPECT_EQ(session.screen().rowText(10),
              std::string(20, ' ') + "║  CONVERTING DATA, PLEASE WAIT  ║" + std::string(26, ' '));
    EXPECT_EQ(session.waitForExit(30s), (ExitResult{true, 0}));
}

// Opened once, to be looked at before anything is written, and kept open for
// its rewrite; where the process may hold few descriptors, the files past
// those it keeps are opened again for their rewrite, and still converted.
TEST_F(Conversion, EachEntryFileIsOpenedOnceWhereDescriptorsAllow) {
    struct Case {
        const char* limit;  // descriptors the process may hold, or none set
        int openedOnce;     // the files kept open, from TV1.DAT
    };
    constexpr int Entries = 5000;  // 50 entry files
    // 80 leaves room for 16 files beside the 64 descriptors the run keeps spare.
    for (const Case c : {Case{nullptr, 50}, Case{"--nofile=80", 16}}) {
        SCOPED_TRACE(c.limit ? c.limit : "no limit set");
        // Clears the converted files and the trace of the case before, so each case starts from a
        // release 1.52 set and counts its own calls.
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            std::filesystem::remove(entry.path());
        writeDataSet(Entries);
        // Calls that look at a file by its name are traced along with the opens, so checking a
        // path and then opening it would count as two.
        std::vector<std::string> prefix = {
            "strace", "-f",         "-e", "trace=open,openat,openat2,stat,newfstatat,statx",
            "-o",     file("trace")};
        // prlimit comes after strace and starts the upgrader, so the limit holds for the upgrader
        // and not for strace.
        if (c.limit) prefix.insert(prefix.end(), {"prlimit", c.limit, "--"});
        EXPECT_EQ(run(prefix), (ExitResult{true, 0}));
        expectConverted(Entries);
        std::istringstream trace(read("trace"));
        std::map<std::string, int> calls;  // by the entry file named
        // The optional word is the directory argument of calls like openat. The raw string needs
        // its own delimiter because the pattern contains a parenthesis followed by a quote, which
        // would end it early.
        const std::regex named(
            R"re(\b(?:open|openat2?|stat|newfstatat|statx)\((?:\w+, )?"(TV\d+\.DAT)")re");
        for (std::string line; std::getline(trace, line);) {
            std::smatch match;
            if (std::regex_search(line, match, named)) ++calls[match[1].str()];
        }
        std::map<std::string, int> expected;
        // With the limit of 80, files 1 to 16 are named once and files 17 to 50 twice, the second
        // time for the rewrite.
        for (int number = 1; number <= 50; ++number)
            expected["TV" + std::to_string(number) + ".DAT"] = number <= c.openedOnce ? 1 : 2;
        EXPECT_EQ(calls, expected);
    }
}

// --yes at a terminal: no question, but the converting and completion screens.
TEST_F(Conversion, YesAtATerminalSkipsTheQuestionButNotTheScreens) {
    writeDataSet(250);
    SessionOptions options = upgrader();
    options.command.push_back("--yes");
    // Nothing is typed ahead, so a question asked in spite of --yes would find no answer waiting.
    options.typeAhead.clear();
    PtySession session(options);
    EXPECT_EQ(session.waitForExit(30s), (ExitResult{true, 0}));
    // Both screens went by, the one after the other (a small set converts in
    // less time than a look at the screen takes).
    const std::string& shown = session.output();
    const std::size_t converting = shown.find("CONVERTING DATA, PLEASE WAIT");
    EXPECT_NE(converting, std::string::npos);
    // The search starts at the converting screen, so the completion screen has to come after it.
    EXPECT_NE(shown.find("CONVERSION COMPLETE", converting), std::string::npos);
    EXPECT_EQ(shown.find("CONVERT TALLY VAULT"), std::string::npos) << "asked";
    expectConverted(250);
}

TEST_F(Conversion, TheStatusLineShowsTheFileNumberOnRow25) {
    writeDataSet(1000);
    // The first write to TV10.DAT takes a second: the status line of file 10 is
    // on the terminal before it, however soon after file 9 it came.
    SessionOptions options =
        upgrader(upgrade_run::injected("pwrite64", "delay_enter=1000000", 1, {"TV10.DAT"}));
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(25, 1, "CONVERTING FILE NUMBER:  10 ", 20s))
        << session.screen().dump();
    // The delayed write is still pending while the upgrader runs, so the line was shown before the
    // file's first write and not after it.
    EXPECT_TRUE(session.running()) << "shown only once the slow write was over";
    const harness::TerminalEmulator& screen = session.screen();
    // The text is 28 columns wide, its closing blank included. All of it is in colour 15, the
    // other 52 of the 80 columns are blank, and the cursor rests right behind it in column 29.
    for (int column = 1; column <= 28; ++column)
        EXPECT_EQ(screen.foreground(25, column), 15) << column;
    EXPECT_EQ(screen.rowText(25).substr(28), std::string(52, ' '));
    EXPECT_TRUE(screen.cursor().visible);
    EXPECT_EQ(screen.cursor().row, 25);
    EXPECT_EQ(screen.cursor().column, 29);
    EXPECT_EQ(screen.rowText(10),
              std::string(20, ' ') + "║  CONVERTING DATA, PLEASE WAIT  ║" + std::string(26, ' '));
    EXPECT_EQ(session.waitForExit(30s), (ExitResult{true, 0}));
    expectConverted(1000);
}

}  // namespace
