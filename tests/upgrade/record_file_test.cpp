// Record files on real files in a temporary directory.
#include "upgrade/record_file.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/tool.h"
#include "tests/harness/pty_session.h"

namespace {

using namespace upgrade;
using harness::readFile;
using harness::TemporaryDirectory;
using harness::writeFile;

// Drives the record file functions directly: open a numbered file with a record length, set the
// layout of its fields, then move data between the record buffer and the disk. The open files are
// state shared by the whole process, so each test closes them before it inspects the result or
// reuses a number. Behaviour that ends the tool runs in a death test's child process, which leaves
// the parent's files, limits and privileges untouched.
const int Totals[] = {4, 10, 1};
// The widths add up to 206 bytes. The release 2.0 layout differs only in field 7, 8 bytes wide
// instead of 4, which makes 210 and moves the later fields by 4.
const int Entry152[] = {30, 30, 2, 2, 25, 25, 4, 5, 4, 1, 78};
const int Entry20[] = {30, 30, 2, 2, 25, 25, 8, 5, 4, 1, 78};

// Builds strings with embedded zero bytes, at which a plain string literal would be cut short.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
}

// A file whose byte i is (i * 7 + seed) mod 251, so every position is told apart.
std::string pattern(std::size_t length, int seed = 0) {
    std::string out(length, '\0');
    // 251 is prime, so any 251 consecutive bytes all differ; a read that is off by a few bytes
    // cannot match by chance.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return out;
}

// Record files are opened by bare names, so the fixture makes its temporary directory the current
// one and goes back to the previous one afterwards.
class RecordFiles : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(directory_.path());
    }
    void TearDown() override {
        // A number left open would make the next test that opens it fail with "File already open".
        closeRecordFiles();
        std::filesystem::current_path(previous_);
    }
    std::string read(const char* name) { return readFile(directory_.file(name)); }
    void write(const char* name, std::string_view content) {
        writeFile(directory_.file(name), content);
    }

    TemporaryDirectory directory_;
    std::filesystem::path previous_;
};

// Opening creates the file, but reading past its end only fills the buffer with zeros and must not
// make the file grow.
TEST_F(RecordFiles, AMissingFileIsCreatedEmptyAndReadsAsZeros) {
    openRecordFile(1, "TVTOTDAT.DAT", 15);
    setRecordLayout(1, Totals);
    readRecord(1, 1);
    EXPECT_EQ(getField(1, 1), std::string(4, '\0'));
    EXPECT_EQ(getField(1, 2), std::string(10, '\0'));
    // Only the first two bytes of this four-byte field make up the number.
    EXPECT_EQ(decodeInt16(getField(1, 1)), 0);
    closeRecordFiles();
    EXPECT_TRUE(harness::fileExists(directory_.file("TVTOTDAT.DAT")));
    EXPECT_EQ(read("TVTOTDAT.DAT"), "");
}

TEST_F(RecordFiles, AOneByteTotalsFileReadsAsThatByteAndZeros) {
    write("TVTOTDAT.DAT", "\x05");
    openRecordFile(1, "TVTOTDAT.DAT", 15);
    setRecordLayout(1, Totals);
    readRecord(1, 1);
    EXPECT_EQ(getField(1, 1), bytes({5, 0, 0, 0}));
    EXPECT_EQ(getField(1, 3), std::string(1, '\0'));
    EXPECT_EQ(decodeInt16(getField(1, 1)), 5);
    closeRecordFiles();
    EXPECT_EQ(read("TVTOTDAT.DAT"), "\x05");
}

TEST_F(RecordFiles, OnlyTheFirstRecordOfALongTotalsFileMatters) {
    const std::string content = pattern(40);
    write("TVTOTDAT.DAT", content);
    openRecordFile(1, "TVTOTDAT.DAT", 15);
    setRecordLayout(1, Totals);
    readRecord(1, 1);
    EXPECT_EQ(getField(1, 1) + getField(1, 2) + getField(1, 3), content.substr(0, 15));
    closeRecordFiles();
    EXPECT_EQ(read("TVTOTDAT.DAT"), content);
}

// Record 5 starts at 4 x 206 = 824, so 100 of its bytes exist and 106 are filled in. Record 6
// would start at 1030, wholly past the end.
TEST_F(RecordFiles, ARecordPartlyPastTheEndIsFilledWithZeros) {
    const std::string content = pattern(924);
    write("TV1.DAT", content);
    openRecordFile(2, "TV1.DAT", 206);
    // A single field as wide as the record lets getField return all of it at once.
    setRecordLayout(2, {std::initializer_list<int>{206}});
    readRecord(2, 5);
    EXPECT_EQ(getField(2, 1), content.substr(824, 100) + std::string(106, '\0'));
    readRecord(2, 6);
    EXPECT_EQ(getField(2, 1), std::string(206, '\0'));
    closeRecordFiles();
    EXPECT_EQ(read("TV1.DAT"), content);
}

TEST_F(RecordFiles, WritingRecordOneOfALongerFileKeepsItsTail) {
    const std::string content = pattern(30);
    write("TVTOTCLR.DAT", content);
    openRecordFile(1, "TVTOTCLR.DAT", 21);
    setRecordLayout(1, {std::initializer_list<int>{21}});
    setField(1, 1, std::string(21, 'N'));
    writeRecord(1, 1);
    closeRecordFiles();
    // The record covers the first 21 of 30 bytes; the other 9 must survive, so neither opening nor
    // closing may truncate.
    EXPECT_EQ(read("TVTOTCLR.DAT"), std::string(21, 'N') + content.substr(21));
}

TEST_F(RecordFiles, RewritingWithLongerRecordsNeverShortensAFile) {
    struct Case {
        int records;
        std::size_t length;
    };
    // 98 records of 210 bytes take 20,580 bytes, which leaves the last 20 old bytes in place; 100
    // records take 21,000 and lengthen the file by 400.
    for (const Case& c : {Case{98, 20600}, Case{100, 21000}}) {
        const std::string content = pattern(20600, c.records);
        write("TV1.DAT", content);
        openRecordFile(2, "TV1.DAT", 210);
        setRecordLayout(2, Entry20);
        for (int record = 1; record <= c.records; ++record) {
            // The buffer carries over from one record to the next, so every field is blanked
            // before the new text goes in.
            for (int field = 1; field <= 11; ++field) setField(2, field, "");
            setField(2, 1, "RECORD " + std::to_string(record));
            writeRecord(2, record);
        }
        closeRecordFiles();
        const std::string result = read("TV1.DAT");
        // Has to stop the test on a mismatch: the substr calls below throw if the file is shorter
        // than their start.
        ASSERT_EQ(result.size(), c.length) << c.records;
        const std::size_t written = static_cast<std::size_t>(c.records) * 210;
        // With 100 records the written part is longer than the old content. Capping the start at
        // the old size gives an empty tail instead of an exception.
        EXPECT_EQ(result.substr(written), content.substr(std::min(written, content.size())))
            << c.records;
        EXPECT_EQ(result.substr(97 * 210, 10), "RECORD 98 ");
    }
}

TEST_F(RecordFiles, SetFieldPadsWithSpacesAndCutsToTheWidth) {
    openRecordFile(2, "TV1.DAT", 210);
    setRecordLayout(2, Entry20);
    struct Case {
        std::string text;
        std::string stored;
    };
    // Zero bytes count as text: they are stored as they are, and the padding starts after the last
    // of them.
    for (const Case& c :
         {Case{"12-9", "12-9    "}, Case{"", "        "}, Case{"0123456789", "01234567"},
          Case{bytes({0, 0, '-', 0, 0}), bytes({0, 0, '-', 0, 0, ' ', ' ', ' '})}}) {
        setField(2, 7, c.text);
        EXPECT_EQ(getField(2, 7), c.stored);
    }
    setField(2, 6, "X");
    setField(2, 8, "Y");
    EXPECT_EQ(getField(2, 6), "X" + std::string(24, ' ')) << "a neighbour was touched";
    EXPECT_EQ(getField(2, 8), "Y    ");
}

TEST_F(RecordFiles, AFieldCopyDoesNotFollowLaterReads) {
    write("TV1.DAT", std::string(206, 'A') + std::string(206, 'B'));
    openRecordFile(2, "TV1.DAT", 206);
    setRecordLayout(2, Entry152);
    readRecord(2, 1);
    const std::string first = getField(2, 1);
    // Replaces the record in the buffer; the string taken before it must keep the bytes of record
    // 1.
    readRecord(2, 2);
    EXPECT_EQ(first, std::string(30, 'A'));
    EXPECT_EQ(getField(2, 1), std::string(30, 'B'));
}

TEST_F(RecordFiles, AFileNumberCanBeOpenedAgainWithAnotherLengthAfterClosing) {
    write("TV1.DAT", pattern(412));
    openRecordFile(2, "TV1.DAT", 206);
    setRecordLayout(2, Entry152);
    readRecord(2, 2);
    const std::string field11 = getField(2, 11);
    closeRecordFiles();
    openRecordFile(2, "TV1.DAT", 210);
    setRecordLayout(2, Entry20);
    readRecord(2, 1);
    // Fields 1 to 10 take 132 bytes in the 210-byte layout but 128 in the 206-byte one, and record
    // 2 of the latter starts at 206. Both offsets come out right only if reopening takes up the
    // new length and layout.
    EXPECT_EQ(getField(2, 11), pattern(412).substr(132, 78));
    EXPECT_EQ(field11, pattern(412).substr(206 + 128, 78));
}

TEST(Int16, EveryPatternRoundTrips) {
    for (int low = 0; low < 256; ++low) {
        for (int high = 0; high < 256; ++high) {
            const std::string text = bytes({low, high});
            ASSERT_EQ(encodeInt16(decodeInt16(text)), text) << low << " " << high;
        }
    }
}

TEST(Int16, LeastSignificantByteFirstInTwosComplement) {
    struct Case {
        std::string text;
        int value;
    };
    // The third byte of the 250 case must be ignored: 0xFA, 0x00 is 250 whatever follows. Encoding
    // gives back just two bytes, hence the cut before comparing.
    for (const Case& c : {Case{bytes({0xFF, 0x7F}), 32767}, Case{bytes({0x00, 0x80}), -32768},
                          Case{bytes({0xFF, 0xFF}), -1}, Case{bytes({0xFA, 0x00, '?'}), 250},
                          Case{bytes({0x07, 0x00}), 7}}) {
        EXPECT_EQ(decodeInt16(c.text), c.value);
        EXPECT_EQ(encodeInt16(static_cast<std::int16_t>(c.value)), c.text.substr(0, 2));
    }
}

// Failures end the tool with the report on standard output; the death test
// watches standard error, so the report is sent there.
void startReportingTool() {
    // Runs in the death test's child, so the parent keeps its own standard output.
    dup2(2, 1);
    console::startTool("UPGRADER");
}

// The comma operator starts the tool first, in the same child as the statement. A statement made
// of several calls needs its own parentheses, or the preprocessor would take its commas as
// argument separators.
#define EXPECT_FATAL(statement, report) \
    EXPECT_EXIT((startReportingTool(), statement), testing::ExitedWithCode(1), "\r\n" report "\r\n")

class RecordFileFailures : public RecordFiles {};

// File numbers 0 and 256 and record lengths 0 and 32768 lie just outside what is accepted. Each
// statement has a child process to itself, so number 1 is free again every time.
TEST_F(RecordFileFailures, BadArgumentsToOpen) {
    EXPECT_FATAL(openRecordFile(0, "A.DAT", 15),
                 "Bad file name or number in module UPGRADER at address 1A2F:0110");
    EXPECT_FATAL(openRecordFile(256, "A.DAT", 15),
                 "Bad file name or number in module UPGRADER at address 1A2F:0110");
    EXPECT_FATAL((openRecordFile(1, "A.DAT", 15), openRecordFile(1, "B.DAT", 15)),
                 "File already open in module UPGRADER at address 1A2F:0114");
    EXPECT_FATAL(openRecordFile(1, "A.DAT", 0),
                 "Illegal function call in module UPGRADER at address 1A2F:0118");
    EXPECT_FATAL(openRecordFile(1, "A.DAT", 32768),
                 "Illegal function call in module UPGRADER at address 1A2F:0118");
}

// Record numbers start at 1. With 32767-byte records, 131078 is the first refused: 131077 x 32767
// = 4,295,000,059 exceeds 4,294,967,295, while 131076 x 32767 = 4,294,967,292 still fits.
TEST_F(RecordFileFailures, BadRecordNumbersAndFilesNotOpen) {
    EXPECT_FATAL((openRecordFile(1, "A.DAT", 15), readRecord(1, 0)),
                 "Bad record number in module UPGRADER at address 1A2F:0414");
    EXPECT_FATAL((openRecordFile(1, "A.DAT", 15), writeRecord(1, 0)),
                 "Bad record number in module UPGRADER at address 1A2F:0514");
    // (n - 1) x L must fit in 32 bits.
    EXPECT_FATAL((openRecordFile(1, "A.DAT", 32767), readRecord(1, 131078)),
                 "Bad record number in module UPGRADER at address 1A2F:0414");
    EXPECT_FATAL(readRecord(3, 1),
                 "Bad file name or number in module UPGRADER at address 1A2F:0410");
    EXPECT_FATAL(writeRecord(3, 1),
                 "Bad file name or number in module UPGRADER at address 1A2F:0510");
    // An unopened number gives a different message here than it does for reading and writing.
    EXPECT_FATAL(setRecordLayout(3, Totals),
                 "Bad file mode in module UPGRADER at address 1A2F:0210");
    EXPECT_FATAL(decodeInt16("a"), "Illegal function call in module UPGRADER at address 1A2F:0610");
}

// The offset is beyond the signed 32-bit range, so it must be held unsigned or wider. The read
// finds nothing there and leaves the file empty.
TEST_F(RecordFileFailures, RecordNumbersUpToThe32BitLimitAreAccepted) {
    openRecordFile(1, "A.DAT", 32767);
    readRecord(1, 131073);  // offset 131072 x 32767 = 4294836224, inside 32 bits
    closeRecordFiles();
    EXPECT_EQ(read("A.DAT"), "");
}

TEST_F(RecordFileFailures, TheFileSystemRefusingTheOpen) {
    // A directory under the file's name cannot be opened for writing, whatever the user's rights,
    // so this case works for root too.
    std::filesystem::create_directory(directory_.file("TV1.DAT"));
    EXPECT_FATAL(openRecordFile(2, "TV1.DAT", 206),
                 "Path/File access error in module UPGRADER at address 1A2F:0120");
    EXPECT_FATAL(openRecordFile(2, "MISSING/TV1.DAT", 206),
                 "Path not found in module UPGRADER at address 1A2F:0120");
}

TEST_F(RecordFileFailures, AFullDiskWhileWriting) {
    // The device opens normally and refuses the write, so the report has the address of a write
    // failure.
    std::filesystem::create_symlink("/dev/full", directory_.file("TV1.DAT"));
    EXPECT_FATAL((openRecordFile(2, "TV1.DAT", 210), writeRecord(2, 1)),
                 "Disk full in module UPGRADER at address 1A2F:0524");
}

TEST_F(RecordFileFailures, AFileSizeLimitPartWayThroughARecord) {
    auto writeAcrossTheLimit = [] {
        const rlimit limit{300, 300};
        // Set inside the child, as a lowered hard limit could not be raised again by an ordinary
        // user.
        setrlimit(RLIMIT_FSIZE, &limit);
        openRecordFile(2, "TV1.DAT", 210);
        writeRecord(2, 1);
        writeRecord(2, 2);  // 90 of its 210 bytes fit
    };
    EXPECT_FATAL(writeAcrossTheLimit(), "Disk full in module UPGRADER at address 1A2F:0524");
    // The 90 bytes that fitted stay in the file: at this level a partly written record is not
    // taken back.
    EXPECT_EQ(read("TV1.DAT").size(), 300u);
}

// Root ignores file permissions: the write refusal is only real for another user.
void becomeUnprivileged() {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The group has to change first; once the user is no longer root, setgid would be refused.
    ASSERT_EQ(setgid(nobody->pw_gid), 0);
    ASSERT_EQ(setuid(nobody->pw_uid), 0);
}

TEST_F(RecordFileFailures, AReadOnlyFileReadsButRefusesTheFirstWrite) {
    write("TV1.DAT", pattern(412));
    chmod(directory_.path().c_str(), 0777);
    chmod(directory_.file("TV1.DAT").c_str(), 0444);
    auto readThenWrite = [] {
        becomeUnprivileged();
        openRecordFile(2, "TV1.DAT", EntryRecord152);
        readRecord(2, 2);
        // Status 3 tells a wrong read apart from the expected exit with status 1, so the death
        // test fails on it.
        if (getField(2, 1) != pattern(412).substr(206, 30)) _exit(3);
        closeRecordFiles();
        openRecordFile(2, "TV1.DAT", 210);
        // Opening the read-only file again has succeeded by now; only this write is refused, and
        // the file must stay as it was.
        writeRecord(2, 1);
    };
    EXPECT_FATAL(readThenWrite(), "Path/File access error in module UPGRADER at address 1A2F:0520");
    EXPECT_EQ(read("TV1.DAT"), pattern(412));
}

TEST_F(RecordFileFailures, AnUnwritableDirectoryRefusesANewFile) {
    // Without write permission on the directory no entry can be added, so creating the file
    // already fails at the open.
    chmod(directory_.path().c_str(), 0555);
    auto create = [] {
        becomeUnprivileged();
        openRecordFile(2, "TV1.DAT", 206);
    };
    EXPECT_FATAL(create(), "Path/File access error in module UPGRADER at address 1A2F:0120");
}

}  // namespace
