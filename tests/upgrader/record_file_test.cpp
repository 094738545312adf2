// Record files on real files in a temporary directory.
#include "upgrader/record_file.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "errors/fatal_error.h"
#include "tests/harness/pty_session.h"

namespace {

using namespace upgrader;
using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;

// Layouts of the tests' own, over the same record lengths.
constexpr Field WholeFields[] = {{0, 206}};
// One field spans the whole record, so getField(1) hands back the raw record and setField(1, ...)
// replaces all of it.
constexpr RecordShape WholeRecord206{206, WholeFields};
constexpr Field WholeFields21[] = {{0, 21}};
constexpr RecordShape WholeRecord21{21, WholeFields21};

// Appending byte by byte keeps zero bytes in the string, where a plain C literal would end at the
// first one.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
}

// A file whose byte i is (i * 7 + seed) mod 251, so every position is told apart.
std::string pattern(std::size_t length, int seed = 0) {
    // 7 and 251 share no factor, so the values run through all 251 residues before they repeat.
    // With seed 0, byte 36 is 252 mod 251 = 1. Records 206 or 210 bytes apart therefore start with
    // different values.
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory_
// and tests can reuse names such as TV1.DAT without meeting each other's files.
class RecordFiles : public testing::Test {
protected:
    std::string path(const char* name) const { return directory_.file(name); }
    std::string read(const char* name) const { return readFile(path(name)); }
    void write(const char* name, std::string_view content) const { writeFile(path(name), content); }
    // Opens the named file of the test's directory, as the upgrader opens its files.
    RecordFile open(const char* name, const RecordShape& shape,
                    Presence presence = Presence::Required) const {
        // The DataDirectory is a temporary that ends with this statement, so the returned
        // RecordFile is used after its directory object is gone.
        return RecordFile::open(DataDirectory::open(directory_.path().c_str()), name, shape,
                                presence);
    }

    TemporaryDirectory directory_;
};

TEST_F(RecordFiles, AMissingFileIsCreatedEmptyAndReadsAsZeros) {
    RecordFile file = open("TVTOTDAT.DAT", TotalsRecord, Presence::CreatedWhenMissing);
    EXPECT_TRUE(harness::fileExists(path("TVTOTDAT.DAT")));
    // Record 1 lies wholly past the end of the empty file. The read must succeed and fill the
    // buffer with zeros rather than fail.
    file.readRecord(1);
    EXPECT_EQ(file.buffer().getField(1), std::string(4, '\0'));
    EXPECT_EQ(file.buffer().getField(2), std::string(10, '\0'));
    EXPECT_EQ(decodeInt16(file.buffer().getField(1)), 0);
    EXPECT_TRUE(harness::fileExists(directory_.file("TVTOTDAT.DAT")));
    // Reading past the end must not extend the file: the zeros exist in the buffer, not on disk.
    EXPECT_EQ(read("TVTOTDAT.DAT"), "");
}

TEST_F(RecordFiles, AOneByteTotalsFileReadsAsThatByteAndZeros) {
    write("TVTOTDAT.DAT", "\x05");
    RecordFile file = open("TVTOTDAT.DAT", TotalsRecord);
    file.readRecord(1);
    EXPECT_EQ(file.buffer().getField(1), bytes({5, 0, 0, 0}));
    EXPECT_EQ(file.buffer().getField(3), std::string(1, '\0'));
    // Field 1 is four bytes wide, but decodeInt16 takes its value from the first two: 5, 0 gives
    // 5.
    EXPECT_EQ(decodeInt16(file.buffer().getField(1)), 5);
    EXPECT_EQ(read("TVTOTDAT.DAT"), "\x05");
}

TEST_F(RecordFiles, OnlyTheFirstRecordOfALongTotalsFileMatters) {
    const std::string content = pattern(40);
    write("TVTOTDAT.DAT", content);
    RecordFile file = open("TVTOTDAT.DAT", TotalsRecord);
    file.readRecord(1);
    // The three fields are 4, 10 and 1 bytes wide and lie end to end, so joined they give bytes 0
    // to 14 of the file. The other 25 bytes must have no effect.
    EXPECT_EQ(file.buffer().getField(1) + file.buffer().getField(2) + file.buffer().getField(3),
              content.substr(0, 15));
    EXPECT_EQ(read("TVTOTDAT.DAT"), content);
}

TEST_F(RecordFiles, ARecordPartlyPastTheEndIsFilledWithZeros) {
    // 924 is four records of 206 (824 bytes) plus 100. Record 5 thus starts at 824 with 100 real
    // bytes, and the remaining 106 must come back as zeros.
    const std::string content = pattern(924);
    write("TV1.DAT", content);
    RecordFile file = open("TV1.DAT", WholeRecord206);
    file.readRecord(5);
    EXPECT_EQ(file.buffer().getField(1), content.substr(824, 100) + std::string(106, '\0'));
    // Record 6 starts at 1030, past the end. Its zeros also show that nothing of record 5 stays in
    // the buffer.
    file.readRecord(6);
    EXPECT_EQ(file.buffer().getField(1), std::string(206, '\0'));
    EXPECT_EQ(read("TV1.DAT"), content);
}

// A 21-byte record written over a 30-byte file must leave the last 9 bytes as they were, so
// opening for writing may not truncate.
TEST_F(RecordFiles, WritingRecordOneOfALongerFileKeepsItsTail) {
    const std::string content = pattern(30);
    write("TVTOTCLR.DAT", content);
    RecordFile file = open("TVTOTCLR.DAT", WholeRecord21);
    file.buffer().setField(1, std::string(21, 'N'));
    file.writeRecord(1);
    EXPECT_EQ(read("TVTOTCLR.DAT"), std::string(21, 'N') + content.substr(21));
}

TEST_F(RecordFiles, RewritingWithLongerRecordsNeverShortensAFile) {
    struct Case {
        int records;
        std::size_t length;
    };
    // With 210-byte records, 98 of them cover 20580 bytes and leave 20 old bytes of the 20600, so
    // the length stays. 100 of them cover 21000, so the file grows to that.
    for (const Case& c : {Case{98, 20600}, Case{100, 21000}}) {
        const std::string content = pattern(20600, c.records);
        write("TV1.DAT", content);
        RecordFile file = open("TV1.DAT", EntryRecord20);
        for (int record = 1; record <= c.records; ++record) {
            // The buffer keeps its content between writes. Setting a field to the empty string
            // fills it with spaces, so each record starts blank before its label goes in.
            for (int field = 1; field <= 11; ++field) file.buffer().setField(field, "");
            file.buffer().setField(1, "RECORD " + std::to_string(record));
            file.writeRecord(record);
        }
        const std::string result = read("TV1.DAT");
        ASSERT_EQ(result.size(), c.length) << c.records;
        const std::size_t written = static_cast<std::size_t>(c.records) * 210;
        // substr throws when its start is past the end. The min turns the start 21000 into 20600
        // for the longer case, where both sides are then empty.
        EXPECT_EQ(result.substr(written), content.substr(std::min(written, content.size())))
            << c.records;
        // Record 98 starts at 97 * 210. Its label has nine characters, so the tenth is a padding
        // space.
        EXPECT_EQ(result.substr(97 * 210, 10), "RECORD 98 ");
    }
}

TEST_F(RecordFiles, SetFieldPadsWithSpacesAndCutsToTheWidth) {
    RecordFile file = open("TV1.DAT", EntryRecord20, Presence::CreatedWhenMissing);
    struct Case {
        std::string text;
        std::string stored;
    };
    // Field 7 is 8 bytes wide: shorter text gets spaces on the right and ten digits lose their
    // last two. Zero bytes count as data, so the last case keeps its five bytes and gains three
    // spaces.
    for (const Case& c :
         {Case{"12-9", "12-9    "}, Case{"", "        "}, Case{"0123456789", "01234567"},
          Case{bytes({0, 0, '-', 0, 0}), bytes({0, 0, '-', 0, 0, ' ', ' ', ' '})}}) {
        file.buffer().setField(7, c.text);
        EXPECT_EQ(file.buffer().getField(7), c.stored);
    }
    file.buffer().setField(6, "X");
    file.buffer().setField(8, "Y");
    EXPECT_EQ(file.buffer().getField(6), std::string("X").append(24, ' '))
        << "a neighbour was touched";
    EXPECT_EQ(file.buffer().getField(8), "Y    ");
}

TEST_F(RecordFiles, AFieldCopyDoesNotFollowLaterReads) {
    write("TV1.DAT", std::string(206, 'A') + std::string(206, 'B'));
    RecordFile file = open("TV1.DAT", EntryRecord152);
    file.readRecord(1);
    // The value is taken before the second read refills the buffer. Record 1 is all A and record 2
    // all B, so the letters tell which read a value came from.
    const std::string first = file.buffer().getField(1);
    file.readRecord(2);
    EXPECT_EQ(first, std::string(30, 'A'));
    EXPECT_EQ(file.buffer().getField(1), std::string(30, 'B'));
}

TEST_F(RecordFiles, TheSameFileIsReadWithOneLayoutAndThenAnother) {
    write("TV1.DAT", pattern(412));
    RecordFile file = open("TV1.DAT", EntryRecord152);
    file.readRecord(2);
    const std::string field11 = file.buffer().getField(11);
    // The new shape changes the record length from 206 to 210 as well as the field offsets, so the
    // next read finds its position by the new length. Field 11 is 78 bytes wide in both, but
    // starts at 128 in the first layout and at 132 in the second.
    file.setShape(EntryRecord20);
    file.readRecord(1);
    EXPECT_EQ(file.buffer().getField(11), pattern(412).substr(132, 78));
    EXPECT_EQ(field11, pattern(412).substr(206 + 128, 78));
}

TEST(Int16, EveryPatternRoundTrips) {
    for (int low = 0; low < 256; ++low) {
        for (int high = 0; high < 256; ++high) {
            const std::string text = bytes({low, high});
            // ASSERT stops at the first mismatch, which keeps a broken codec from printing up to
            // 65536 failures.
            ASSERT_EQ(encodeInt16(decodeInt16(text)), text) << low << " " << high;
        }
    }
}

TEST(Int16, LeastSignificantByteFirstInTwosComplement) {
    struct Case {
        std::string text;
        int value;
    };
    // The second byte is the high one: FF 7F is 0x7FFF, or 32767, and 00 80 is 0x8000, or -32768.
    // Bytes after the second are ignored, so FA 00 followed by a question mark still gives 250.
    for (const Case& c : {Case{bytes({0xFF, 0x7F}), 32767}, Case{bytes({0x00, 0x80}), -32768},
                          Case{bytes({0xFF, 0xFF}), -1}, Case{bytes({0xFA, 0x00, '?'}), 250},
                          Case{bytes({0x07, 0x00}), 7}}) {
        EXPECT_EQ(decodeInt16(c.text), c.value);
        EXPECT_EQ(encodeInt16(static_cast<std::int16_t>(c.value)), c.text.substr(0, 2));
    }
}

// A failure is thrown as the fatal error the upgrader's flow reports: its report
// line is checked here.
std::string reportOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const console::FatalError& error) {
        return console::reportText(error, "UPGRADER");
    }
    // A step that does not fail yields text that matches no expected report, so a missing error
    // fails the test. Exceptions of other types pass through.
    return "no fatal error";
}

// For steps that change the whole process (a user, a limit): run in a child,
// whose report line goes to standard error for the death test to match.
#define EXPECT_REPORT_IN_CHILD(step, report)           \
    EXPECT_EXIT(                                       \
        {                                              \
            std::cerr << reportOf(step) << std::flush; \
            _exit(1);                                  \
        },                                             \
        testing::ExitedWithCode(1), report)

class RecordFileFailures : public RecordFiles {};

TEST_F(RecordFileFailures, MissingFilesAndNamesThatAreNoRegularFile) {
    std::filesystem::create_directory(path("DIR.DAT"));
    std::filesystem::create_symlink("/dev/full", path("DEVICE.DAT"));
    std::filesystem::create_symlink(path("NOWHERE"), path("DANGLING.DAT"));
    // Opening one end of a FIFO can block until the other end is opened, so this case also needs
    // an open that returns without waiting for a peer.
    ASSERT_EQ(mkfifo(path("FIFO.DAT").c_str(), 0666), 0);
    struct Case {
        const char* name;
        Presence presence;
        const char* report;
    };
    // Names that exist but are not regular files report address 0130, while names that cannot be
    // opened at all report 0120. The dangling link gives "File not found" when the file is
    // required, and an access error when it may be created, because its target must not be made.
    for (const Case& c : {
             Case{"DIR.DAT", Presence::Required,
                  "Path/File access error in module UPGRADER at address 1A2F:0130"},
             Case{"DEVICE.DAT", Presence::Required,
                  "Path/File access error in module UPGRADER at address 1A2F:0130"},
             Case{"FIFO.DAT", Presence::CreatedWhenMissing,
                  "Path/File access error in module UPGRADER at address 1A2F:0130"},
             Case{"DANGLING.DAT", Presence::CreatedWhenMissing,
                  "Path/File access error in module UPGRADER at address 1A2F:0120"},
             Case{"DANGLING.DAT", Presence::Required,
                  "File not found in module UPGRADER at address 1A2F:0120"},
             Case{"MISSING.DAT", Presence::Required,
                  "File not found in module UPGRADER at address 1A2F:0120"},
         }) {
        EXPECT_EQ(reportOf([&] { open(c.name, EntryRecord152, c.presence); }), c.report) << c.name;
    }
    EXPECT_FALSE(harness::fileExists(path("NOWHERE"))) << "created through a dangling link";
    EXPECT_FALSE(harness::fileExists(path("MISSING.DAT")));
}

TEST_F(RecordFileFailures, AFileOfADirectoryRemovedSinceItWasOpened) {
    TemporaryDirectory parent;
    const std::string removed = parent.file("removed");
    std::filesystem::create_directory(removed);
    // The directory has to be opened before it is removed, so that the failure arises when the
    // file is opened. It reads "Path not found", unlike the "File not found" of a missing file in
    // a directory that still exists.
    const DataDirectory directory = DataDirectory::open(removed.c_str());
    std::filesystem::remove(removed);
    EXPECT_EQ(reportOf([&] { RecordFile::open(directory, "TV1.DAT", EntryRecord152); }),
              "Path not found in module UPGRADER at address 1A2F:0120");
}

TEST_F(RecordFileFailures, AFileSizeLimitPartWayThroughARecord) {
    auto writeAcrossTheLimit = [&] {
        // By default SIGXFSZ kills the process. Ignored, it lets the write past the limit come
        // back as an error that can be reported.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{300, 300};
        setrlimit(RLIMIT_FSIZE, &limit);
        RecordFile file = open("TV1.DAT", EntryRecord20, Presence::CreatedWhenMissing);
        file.writeRecord(1);
        file.writeRecord(2);  // 90 of its 210 bytes fit
    };
    EXPECT_REPORT_IN_CHILD(writeAcrossTheLimit,
                           "Disk full in module UPGRADER at address 1A2F:0524");
    // The child's file remains for the parent to read: 210 bytes of record 1 and the 90 of record
    // 2 that fitted.
    EXPECT_EQ(read("TV1.DAT").size(), 300u);
}

// Root ignores file permissions: the write refusal is only real for another user.
void becomeUnprivileged() {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The group must change first: once the user id is given up, the process no longer has the
    // right to call setgid for another group.
    ASSERT_EQ(setgid(nobody->pw_gid), 0);
    ASSERT_EQ(setuid(nobody->pw_uid), 0);
}

TEST_F(RecordFileFailures, AReadOnlyFileReadsButRefusesTheFirstWrite) {
    write("TV1.DAT", pattern(412));
    // The child may run as another user, who needs access to the directory to reach the file. The
    // refusal must come from the file's own mode.
    chmod(directory_.path().c_str(), 0777);
    chmod(path("TV1.DAT").c_str(), 0444);
    auto readThenWrite = [&] {
        becomeUnprivileged();
        RecordFile file = open("TV1.DAT", EntryRecord152);
        file.readRecord(2);
        // A failed expectation in the child would not reach the parent, so a wrong read exits with
        // 3, which the expected exit code of 1 rejects.
        if (file.buffer().getField(1) != pattern(412).substr(206, 30)) _exit(3);
        file.setShape(EntryRecord20);
        // Opening and reading have already succeeded by now, so the refusal belongs to the write
        // and carries address 0520 rather than one of the open addresses.
        file.writeRecord(1);
    };
    EXPECT_REPORT_IN_CHILD(readThenWrite,
                           "Path/File access error in module UPGRADER at address 1A2F:0520");
    EXPECT_EQ(read("TV1.DAT"), pattern(412));
}

TEST_F(RecordFileFailures, AnUnwritableDirectoryRefusesANewFile) {
    // Mode 0555 still lets the directory be entered and listed but allows no new entries, so
    // creating the file is what fails.
    chmod(directory_.path().c_str(), 0555);
    auto create = [&] {
        becomeUnprivileged();
        open("TV1.DAT", EntryRecord152, Presence::CreatedWhenMissing);
    };
    EXPECT_REPORT_IN_CHILD(create,
                           "Path/File access error in module UPGRADER at address 1A2F:0120");
}

}  // namespace
