// The upgrader on data shaped as sites hold it: genuine release 1.52 sets are
// converted, its own output is known, release 2.0's edits are never converted
// again, and a set comes back byte for byte from --revert.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sample/site_data.h"
#include "tests/harness/pty_session.h"
#include "tests/upgrader/data_set.h"
#include "tests/upgrader/record_rules.h"
#include "tests/upgrader/upgrade_run.h"

namespace {

using dataset::difference;
using dataset::Files;
using dataset::snapshot;
using dataset::writeFiles;
using harness::ExitResult;
using harness::TemporaryDirectory;
using namespace upgrade_run;

// What --status gives for a set still to be converted; once converted, the same call is expected
// to give Success.
const ExitResult WouldWrite{true, 3};
const ExitResult WouldRefuse{true, 4};

Files siteFiles(int total, unsigned seed, bool oddLengths = false) {
    return sample::filesOf(sample::siteSet(total, seed, oddLengths));
}

// The size check catches a file that is there but not expected, which the loop over `expected`
// would never visit. A file that is absent is compared as "(missing)", so it fails under its own
// name instead of throwing from at().
void expectSame(const Files& got, const Files& expected, const std::string& what) {
    EXPECT_EQ(got.size(), expected.size()) << what;
    for (const auto& [name, bytes] : expected) {
        EXPECT_EQ(difference(got.count(name) ? got.at(name) : "(missing)", bytes), "")
            << what << ": " << name;
    }
}

// Field 7 (and what follows it) of record `record` (from 1) of an entry file
// of records `length` long, replaced.
void put(std::string& file, int record, std::size_t length, const std::string& bytes) {
    // Replacing as many bytes as are put in keeps the file's length, so later records stay where
    // they were. `length` must match the file's present layout: 206 before conversion, 210 after.
    file.replace(static_cast<std::size_t>(record - 1) * length + record_rules::Field7At,
                 bytes.size(), bytes);
}

TEST(SiteData, ARecordWhoseField7ReadsAsAConversionsMarkIsConverted) {
    // "12-3" and a blank field 8 read as release 2.0's field 7 "12-3" and blanks.
    TemporaryDirectory directory;
    Files files = siteFiles(100, 1);
    // Nine bytes: four fill field 7 and the other five run on into what follows it.
    put(files["TV1.DAT"], 1, 206, "12-3     ");
    writeFiles(directory.path(), files);
    EXPECT_EQ(status(directory.path()).exit, WouldWrite);
    const RunResult run = upgrade(directory.path());
    EXPECT_EQ(run.exit, Success) << run.report << " " << run.diagnostic;
    // The expected bytes are worked out from the set in memory, which was edited before it was
    // written, not from anything the upgrader produced.
    expectSame(snapshot(directory.path()), record_rules::convertedSet(files), "converted");
}

TEST(SiteData, AFileWhoseEveryField7IsBlankIsKnownOnceConverted) {
    TemporaryDirectory directory;
    Files files = siteFiles(250, 1);
    // An entry file holds 100 records, so this blanks the whole of TV1.DAT; the other 150 of the
    // 250 lie outside it and keep their generated field 7s.
    for (int record = 1; record <= 100; ++record) put(files["TV1.DAT"], record, 206, "    ");
    writeFiles(directory.path(), files);
    // Fatal, because each later step takes a converted set for granted.
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    const Files converted = snapshot(directory.path());
    expectSame(converted, record_rules::convertedSet(files), "converted");
    const StatusOutcome told = status(directory.path());
    EXPECT_EQ(told.exit, Success) << told.text;
    const RunResult again = upgrade(directory.path());
    EXPECT_EQ(again.exit, Success) << again.report << " " << again.diagnostic;
    // Compared inside EXPECT_TRUE so that a failure prints this message and not the contents of
    // every file.
    EXPECT_TRUE(snapshot(directory.path()) == converted) << "a second run wrote";
    const StatusOutcome back = revert(directory.path());
    EXPECT_EQ(back.exit, Success) << back.text;
    expectSame(snapshot(directory.path()), files, "reverted");
}

// Release 2.0 stored field 7s in other shapes: the set is never converted again.
TEST(SiteData, Release20sEditsAreNeverConvertedAgain) {
    struct Case {
        const char* name;
        int total;
        const char* file;
        int record;
        std::string field7;
    };
    // With 101 entries, TV1.DAT is all blanks and TV2.DAT holds only record 101, so the edit
    // replaces the one field 7 that was not blanked. With 250, the edited record sits among 99
    // blank ones in TV1.DAT.
    const Case cases[] = {
        {"AShortLastFile", 101, "TV2.DAT", 1, "1234-567"},
        {"EightDigitsInAShortLastFile", 101, "TV2.DAT", 1, "99999999"},
        {"AmongBlankField7s", 250, "TV1.DAT", 40, "1234-567"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        Files files = siteFiles(c.total, 7);
        for (int record = 1; record <= 100; ++record) put(files["TV1.DAT"], record, 206, "    ");
        writeFiles(directory.path(), files);
        ASSERT_EQ(upgrade(directory.path()).exit, Success) << c.name;
        Files edited = snapshot(directory.path());
        // The edit goes into the converted layout: record 40 starts at 39 * 210 = 8190, where the
        // old length would give 8034 and damage another record.
        put(edited[c.file], c.record, 210, c.field7);
        writeFiles(directory.path(), edited);
        const StatusOutcome told = status(directory.path());
        EXPECT_EQ(told.exit, Success) << c.name << ": " << told.text;
        EXPECT_EQ(upgrade(directory.path()).exit, Success) << c.name;
        // The exit alone proves nothing here, since a run that converts also ends in Success; the
        // unchanged bytes do.
        EXPECT_TRUE(snapshot(directory.path()) == edited) << c.name << ": converted again";
    }
}

// One worker's counts. `refused` counts every exit that was not the expected one, up to five a
// set, and `mismatched` every differing snapshot, up to three a set.
struct Tally {
    int sets = 0, refused = 0, mismatched = 0;
};

// --status 3; Y gives the conversion's bytes; --status 0; a second Y writes
// nothing; --revert --yes gives the set back.
void roundTrip(unsigned seed, Tally& tally) {
    // Spreads the seeds over 1 to 1500: seed 1 gives 104729 % 1500 = 1229, so 1230 entries. The
    // multiplier shares no factor with 1500, so seeds 1 to 200 all give different totals.
    const int total = static_cast<int>(1 + (seed * 104729u) % 1500);
    const Files files = siteFiles(total, seed, seed % 4 == 0);
    const std::string what = "set " + std::to_string(seed) + " of " + std::to_string(total);
    TemporaryDirectory directory;
    writeFiles(directory.path(), files);
    ++tally.sets;
    // Counts and reports without stopping, so the remaining steps still run after a failure.
    const auto refusedUnless = [&](const ExitResult& got, const ExitResult& expected,
                                   const std::string& text) {
        if (got != expected) ++tally.refused;
        EXPECT_EQ(got, expected) << what << ": " << text;
    };
    const auto matches = [&](const Files& got, const Files& expected, const std::string& step) {
        if (got != expected) ++tally.mismatched;
        expectSame(got, expected, what + ", " + step);
    };
    const StatusOutcome before = status(directory.path());
    refusedUnless(before.exit, WouldWrite, before.text);
    const RunResult run = upgrade(directory.path());
    refusedUnless(run.exit, Success, run.report + " " + run.diagnostic);
    const Files converted = snapshot(directory.path());
    matches(converted, record_rules::convertedSet(files), "converted");
    const StatusOutcome after = status(directory.path());
    refusedUnless(after.exit, Success, after.text);
    const RunResult again = upgrade(directory.path());
    refusedUnless(again.exit, Success, again.report + " " + again.diagnostic);
    // Held against the first run's own output, so a wrong conversion is not counted a second time
    // here.
    matches(snapshot(directory.path()), converted, "run again");
    const StatusOutcome back = revert(directory.path());
    refusedUnless(back.exit, Success, back.text);
    matches(snapshot(directory.path()), record_rules::revertedSet(files), "reverted");
}

// A release 1.52 installation with no entries yet has no entry file: TVTOTCLR.DAT
// is written and TV1.DAT made, its 100 records converted from zero bytes. With
// entries, a missing entry file is still refused, nothing written.
TEST(SiteData, AnEmptySetConvertsAndAMissingEntryFileOtherwiseStops) {
    std::string zeros100;
    for (int record = 0; record < 100; ++record) zeros100 += dataset::zeroRecord20();
    // A negative total is expected to act as zero does: no entries, and so no entry file to miss.
    for (const int total : {0, -5}) {
        TemporaryDirectory directory;
        writeFiles(directory.path(), {{"TVTOTDAT.DAT", dataset::totalsFile(total)}});
        EXPECT_EQ(status(directory.path()).exit, WouldWrite) << total;
        const RunResult run = upgrade(directory.path());
        EXPECT_EQ(run.exit, Success) << total << ": " << run.report << " " << run.diagnostic;
        expectSame(snapshot(directory.path()),
                   {{"TVTOTDAT.DAT", dataset::totalsFile(total)},
                    {"TVTOTCLR.DAT", dataset::totalsColorsFile(total)},
                    {"TV1.DAT", zeros100}},
                   "total " + std::to_string(total));
        EXPECT_EQ(status(directory.path()).exit, Success) << total;
    }
    TemporaryDirectory directory;
    writeFiles(directory.path(), {{"TVTOTDAT.DAT", dataset::totalsFile(5)}});
    const RunResult run = upgrade(directory.path());
    EXPECT_EQ(run.exit, Failed);
    // The diagnostic must name the file that is absent.
    EXPECT_NE(run.diagnostic.find("TV1.DAT"), std::string::npos) << run.diagnostic;
    EXPECT_EQ(snapshot(directory.path()).size(), 1u) << "a refused run wrote";
}

// Generated sets, totals from 1 to 1500, a quarter with a last file of odd
// length, each in a directory of its own, several at a time.
TEST(SiteData, EveryGeneratedSetConvertsAndComesBack) {
    constexpr unsigned Sets = 200;
    // hardware_concurrency() may return 0 where the count is unknown; at least two workers run
    // regardless.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    // Sized before any thread starts and not resized after, so each worker's reference to its own
    // element stays valid and no lock is needed.
    std::vector<Tally> tallies(workers);
    std::vector<std::thread> threads;
    for (unsigned worker = 0; worker < workers; ++worker) {
        // `worker` is captured by value because the loop changes it while threads are running; the
        // rest outlives them through the joins below.
        threads.emplace_back([&, worker] {
            // Workers stride through the seeds so that each is taken once: with 8, the first takes
            // 1, 9, 17 and the last 8, 16, 24.
            for (unsigned seed = 1 + worker; seed <= Sets; seed += workers)
                roundTrip(seed, tallies[worker]);
        });
    }
    // The tallies may be read only after every thread has ended.
    for (std::thread& thread : threads) thread.join();
    Tally all;
    for (const Tally& tally : tallies) {
        all.sets += tally.sets;
        all.refused += tally.refused;
        all.mismatched += tally.mismatched;
    }
    std::printf("site data: %d sets, %d refusals, %d mismatches\n", all.sets, all.refused,
                all.mismatched);
    // Shows that no seed was skipped; wrong exits and bytes have already failed the test inside
    // roundTrip, so their totals are only printed.
    EXPECT_EQ(all.sets, static_cast<int>(Sets));
}

}  // namespace
