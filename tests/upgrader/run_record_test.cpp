// The record a finished run leaves, TVUPGRAD.RUN, read and written here as its
// documented layout says, apart from the tool's code: what the run made is
// known by it whatever its bytes look like, and a record that cannot be
// believed only leaves each file to be judged by its bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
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
using journal_reader::append;
using journal_reader::crc32c;
using journal_reader::littleEndian;
using namespace dataset;
using namespace upgrade_run;

// An ordinary exit with status 3, the answer --status gives when Y would write. In the cases below
// it shows that the record was set aside and the bytes were judged to be release 1.52's.
const ExitResult WouldWrite{true, 3};

// Each file takes 14 bytes plus its name in the record: one for the name's length, the name, one
// for the written flag, eight for the length and four for the checksum.
struct RecordedFile {
    std::string name;
    bool written;
    std::uint64_t length;
    std::uint32_t headChecksum;
};
struct Record {
    char direction;  // 'C' or 'R'
    std::int64_t when;
    std::uint32_t user;
    std::vector<RecordedFile> files;
};

// Lays out a fixed head of 23 bytes (8 + 1 + 8 + 4 + 2), then the files in their order, then the
// checksum. A name's length has one byte, so a name may be at most 255 bytes long.
std::string encode(const Record& record) {
    std::string out = "TVRUN001";
    out += record.direction;
    append(out, static_cast<std::uint64_t>(record.when), 8);
    append(out, record.user, 4);
    append(out, record.files.size(), 2);
    for (const RecordedFile& file : record.files) {
        append(out, file.name.size(), 1);
        out += file.name;
        append(out, file.written ? 1 : 0, 1);
        append(out, file.length, 8);
        append(out, file.headChecksum, 4);
    }
    // The argument is worked out before anything is appended, so the checksum covers all the bytes
    // before it and not itself.
    append(out, crc32c(out), 4);
    return out;
}

std::optional<Record> decode(const std::string& bytes) {
    // 27 bytes is a record of no files: the 23-byte head and the 4-byte checksum. With that length
    // made sure of, the fixed fields can be read without further checks.
    if (bytes.size() < 27 || bytes.substr(0, 8) != "TVRUN001") return std::nullopt;
    Record record{bytes[8],
                  static_cast<std::int64_t>(littleEndian(bytes, 9, 8)),
                  static_cast<std::uint32_t>(littleEndian(bytes, 17, 4)),
                  {}};
    const std::uint64_t count = littleEndian(bytes, 21, 2);
    std::size_t at = 23;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The count comes from the bytes being checked, so each entry must prove that it fits
        // before it is read.
        if (at + 1 > bytes.size()) return std::nullopt;
        const std::size_t size = static_cast<unsigned char>(bytes[at]);
        // The 13 bytes after the name are the flag, the length and the checksum. For TVTOTCLR.DAT
        // at 23, a name of 12 bytes, the flag is at 36, the length at 37, the checksum at 45 and
        // the next entry at 49.
        if (at + 1 + size + 13 > bytes.size()) return std::nullopt;
        RecordedFile file{bytes.substr(at + 1, size), bytes[at + 1 + size] == 1,
                          littleEndian(bytes, at + 2 + size, 8),
                          static_cast<std::uint32_t>(littleEndian(bytes, at + 10 + size, 4))};
        record.files.push_back(file);
        at += 14 + size;
    }
    // Exactly four bytes must remain, so a count too small or bytes added at the end fail as well.
    // The length is compared first, which keeps the checksum's read inside the string.
    if (at + 4 != bytes.size() || littleEndian(bytes, at, 4) != crc32c(bytes.substr(0, at)))
        return std::nullopt;
    return record;
}

// The head a run judges a file by: its first records × 210 bytes (21 of TVTOTCLR.DAT).
std::uint32_t headChecksum(const std::string& bytes, std::size_t head) {
    // A file shorter than its head is summed whole: TV3.DAT with 50 records has 10,500 bytes,
    // under the 21,000 given for an entry file.
    return crc32c(bytes.substr(0, std::min(bytes.size(), head)));
}

TEST(RunRecord, AFinishedRunRecordsWhatItWroteAndStatusNamesIt) {
    TemporaryDirectory directory;
    writeDataSet(directory.path(), 250);
    // Taken before the run, so that the recorded time can be held between two readings of the same
    // clock.
    const std::int64_t before = std::time(nullptr);
    ASSERT_EQ(upgrade(directory.path()).exit, Success);
    struct stat made {};
    ASSERT_EQ(stat(directory.file("TVUPGRAD.RUN").c_str(), &made), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be 0600 and nothing more.
    EXPECT_EQ(made.st_mode & 07777, 0600u) << "readable by others";
    EXPECT_FALSE(harness::fileExists(directory.file(Journal)));
    const std::optional<Record> record = decode(readFile(directory.file("TVUPGRAD.RUN")));
    ASSERT_TRUE(record) << "not a whole record";
    EXPECT_EQ(record->direction, 'C');
    EXPECT_GE(record->when, before);
    EXPECT_LE(record->when, std::time(nullptr));
    EXPECT_EQ(record->user, geteuid());
    const Files converted = dataSet20(250);
    std::vector<std::string> names;
    for (const RecordedFile& file : record->files) {
        names.push_back(file.name);
        EXPECT_TRUE(file.written) << file.name;
        const std::string& bytes = converted.at(file.name);
        EXPECT_EQ(file.length, bytes.size()) << file.name;
        EXPECT_EQ(file.headChecksum, headChecksum(bytes, file.name == "TVTOTCLR.DAT" ? 21 : 21000))
            << file.name;
    }
    // The order counts as well as the names: status lists the files in this same order below.
    EXPECT_EQ(names, (std::vector<std::string>{"TVTOTCLR.DAT", "TV1.DAT", "TV2.DAT", "TV3.DAT"}));
    const StatusOutcome told = status(directory.path());
    EXPECT_EQ(told.exit, Success);
    EXPECT_NE(told.text.find("Last run: a conversion on "), std::string::npos) << told.text;
    EXPECT_NE(told.text.find(" UTC, as user " + std::to_string(geteuid()) +
                             ", which wrote TVTOTCLR.DAT, TV1.DAT, TV2.DAT and TV3.DAT.\n"),
              std::string::npos)
        << told.text;

    // The revert's record takes the place of the conversion's under the same name, so only the
    // latest run is told.
    ASSERT_EQ(revert(directory.path()).exit, Success);
    const std::optional<Record> back = decode(readFile(directory.file("TVUPGRAD.RUN")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->direction, 'R');
    EXPECT_NE(status(directory.path()).text.find("Last run: a revert on "), std::string::npos);
}

// A file that holds exactly what the record gives is what that run made,
// whatever its bytes look like: here release 1.52 bytes, long enough for
// either release, that a record calls converted. Without that record, or with
// one that cannot be believed, the bytes decide, and the file would be converted.
TEST(RunRecord, WhatTheRecordGivesDecidesAndAnUnbelievableRecordIsIgnored) {
    Files set = dataSet152(100);
    // 103 records of 206 bytes make 21,218 bytes, enough for the 21,000 that 100 records need in
    // release 2.0. Length alone therefore cannot contradict the record.
    set["TV1.DAT"] = entryFile152(1, 103);
    const std::string tv1 = set.at("TV1.DAT");
    const Record claims{'C',
                        1767225600,
                        static_cast<std::uint32_t>(geteuid()),
                        {{"TVTOTCLR.DAT", true, 21, headChecksum(totalsColorsFile(100), 21)},
                         {"TV1.DAT", true, tv1.size(), headChecksum(tv1, 21000)}}};
    // Lays the same files in each case, so that only the record, or what a case changes
    // afterwards, can alter the answer.
    const auto lay = [&](const TemporaryDirectory& d, const std::string& record) {
        writeFiles(d.path(), set);
        writeFile(d.file("TVTOTCLR.DAT"), totalsColorsFile(100));
        writeFile(d.file("TVUPGRAD.RUN"), record);
        chmod(d.file("TVUPGRAD.RUN").c_str(), 0600);
    };
    {
        SCOPED_TRACE("a record that gives the file's bytes");
        TemporaryDirectory directory;
        lay(directory, encode(claims));
        const StatusOutcome told = status(directory.path());
        EXPECT_EQ(told.exit, Success) << told.text;
        EXPECT_NE(told.text.find("Last run: a conversion on 2026-01-01 00:00 UTC"),
                  std::string::npos)
            << told.text;
        const Files before = snapshot(directory.path());
        EXPECT_EQ(upgrade(directory.path()).exit, Success);
        EXPECT_TRUE(snapshot(directory.path()) == before) << "converted again";
    }
    std::string damaged = encode(claims);
    // Byte 30 lies in the first file's name, which starts at 24: the L of TVTOTCLR.DAT becomes an
    // M, and the checksum no longer fits.
    damaged[30] ^= 1;
    Record otherBytes = claims;
    // Encoded afresh, this record is whole and its own checksum holds; it only fails to match the
    // TV1.DAT on the disk.
    otherBytes.files[1].headChecksum ^= 1;
    const std::vector<std::pair<const char*, std::string>> unbelievable = {
        {"damaged", damaged},
        {"cut short", encode(claims).substr(0, 40)},
        {"of other bytes", encode(otherBytes)},
        {"of the journal", "TVUPGJ03" + std::string(100, 'x')},
    };
    {
        SCOPED_TRACE("a file too short for what the record gives");
        TemporaryDirectory directory;
        Record tooShort = claims;
        // Length and checksum both match the file, but 20,600 bytes cannot hold 100 records of
        // 210, so the claim that it is converted must not be believed.
        tooShort.files[1] = {"TV1.DAT", true, 20600, headChecksum(entryFile152(1, 100), 21000)};
        lay(directory, encode(tooShort));
        writeFile(directory.file("TV1.DAT"), entryFile152(1, 100));
        EXPECT_EQ(status(directory.path()).exit, WouldWrite);
        // Release 1.52's files beside a TVTOTCLR.DAT that agrees: only that goes.
        const StatusOutcome reverted = runUpgrader(directory.path(), {"--revert", "--yes"});
        EXPECT_EQ(reverted.exit, Success) << reverted.text;
        EXPECT_EQ(readFile(directory.file("TV1.DAT")), entryFile152(1, 100));
    }
    for (const auto& [name, record] : unbelievable) {
        SCOPED_TRACE(name);
        TemporaryDirectory directory;
        lay(directory, record);
        EXPECT_EQ(status(directory.path()).exit, WouldWrite);
    }
    {
        SCOPED_TRACE("not a regular file");
        TemporaryDirectory directory;
        lay(directory, "");
        // The name has to be free first, since mkfifo fails where an entry exists.
        std::filesystem::remove(directory.file("TVUPGRAD.RUN"));
        ASSERT_EQ(mkfifo(directory.file("TVUPGRAD.RUN").c_str(), 0600), 0);
        EXPECT_EQ(status(directory.path()).exit, WouldWrite);
    }
    if (geteuid() == 0) {
        SCOPED_TRACE("another user's, in a directory everyone may write");
        TemporaryDirectory directory;
        // The record itself is a good one, so its owner and the directory's mode are all that can
        // make status ignore it. Giving a file to another user takes root, hence the condition.
        lay(directory, encode(claims));
        ASSERT_EQ(chown(directory.file("TVUPGRAD.RUN").c_str(), nobody().pw_uid, nobody().pw_gid),
                  0);
        chmod(directory.path().c_str(), 01777);
        EXPECT_EQ(status(directory.path()).exit, WouldWrite);
    }
}

}  // namespace
