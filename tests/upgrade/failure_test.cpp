// Failures of the upgrader observed end to end, through the real system calls:
// faults the machine can really produce, and faults injected into a system call
// with strace where it cannot (an I/O error, a write-protected medium).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/upgrade/data_set.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::readFile;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace std::chrono_literals;
using namespace dataset;

// Runs the real upgrader in a pseudo-terminal over a small data set, makes one system call fail,
// and checks the exit status, the report and the files left on disk. Most tests aim the fault at
// TV2.DAT, so that one file is already converted and one not yet reached when the run stops. The
// fixture lays the data set, builds the session options and holds the shared check of a run
// stopped at file 2. Real faults come from /dev/full, a size limit, a removed directory and file
// permissions; the parameterized suite at the end has strace inject the rest.
const ExitResult Failed{true, 1};

class UpgradeFailure : public testing::Test {
protected:
    // Data files live in data_; captured output goes to elsewhere_, so a test can remove the data
    // directory while the output file stays open.
    std::string file(std::string_view name) const { return data_.file(name); }
    std::string read(std::string_view name) const { return readFile(file(name)); }

    // 250 entries: TV1 and TV2 of 100 records, TV3 of 50.
    void writeDataSet() const {
        writeFile(file("TVTOTDAT.DAT"), totalsFile(250));
        writeFile(file("TV1.DAT"), entryFile152(1, 100));
        writeFile(file("TV2.DAT"), entryFile152(2, 100));
        writeFile(file("TV3.DAT"), entryFile152(3, 50));
    }
    // TV1 converted before the failure in TV2; TV2 as `tv2` says; TV3 never reached.
    void expectStoppedAtFile2(const std::optional<std::string>& tv2) const {
        // The totals are read but not rewritten, and the colours file is already complete when the
        // entry files are converted.
        EXPECT_EQ(read("TVTOTDAT.DAT"), totalsFile(250));
        EXPECT_EQ(read("TVTOTCLR.DAT"), totalsColorsFile(250));
        EXPECT_EQ(difference(read("TV1.DAT"), entryFile20(1, 100)), "") << "TV1.DAT";
        // Pass nullopt when TV2.DAT is a link to /dev/full: reading that device yields zeros
        // without end, so its content cannot be compared.
        if (tv2) {
            EXPECT_EQ(difference(read("TV2.DAT"), *tv2), "") << "TV2.DAT";
        }
        EXPECT_EQ(difference(read("TV3.DAT"), entryFile152(3, 50)), "") << "TV3.DAT";
        EXPECT_FALSE(harness::fileExists(file("TVUPGRAD.JNL"))) << "a journal was left behind";
    }
    // The upgrader answered Y, its standard output redirected to a file.
    SessionOptions redirected(std::vector<std::string> prefix = {}) const {
        SessionOptions options;
        // The prefix is a wrapper command such as prlimit or strace. It has to come first, with
        // the upgrader's path as its last argument, so that the wrapper starts the upgrader.
        options.command = std::move(prefix);
        options.command.push_back(UPGRADER_PATH);
        options.directory = data_.path();
        options.typeAhead = "Y";
        options.standardOutputFile = elsewhere_.file("stdout");
        return options;
    }
    std::string report() const { return readFile(elsewhere_.file("stdout")); }

    TemporaryDirectory data_;
    TemporaryDirectory elsewhere_;
};

TEST_F(UpgradeFailure, AFullDiskReportsOnTheConsoleAndWaitsForAKey) {
    writeDataSet();
    // The link can only be made once the regular file is gone. Opening /dev/full succeeds, but
    // every write to it fails with ENOSPC, so the fault strikes at the first record written to
    // TV2.
    std::filesystem::remove(file("TV2.DAT"));
    std::filesystem::create_symlink("/dev/full", file("TV2.DAT"));
    SessionOptions options = redirected();
    // Without an output file the report goes to the terminal, which is the case where a key is
    // awaited.
    options.standardOutputFile.reset();
    options.typeAhead = "Yabc";  // keys typed ahead are dropped before the key wait
    PtySession session(options);

    // The report follows the status line on row 25: each line end scrolls rows 1 to 24.
    const std::string reportLine = "Disk full in module UPGRADER at address 1A2F:0524";
    ASSERT_TRUE(session.waitForText(24, 1, "Hit any key to return to system"))
        << session.screen().dump();
    const harness::TerminalEmulator& screen = session.screen();
    // rowText gives all 80 columns, so the 49 characters of the report are padded with 31 blanks
    // before comparing.
    EXPECT_EQ(screen.rowText(22), reportLine + std::string(80 - reportLine.size(), ' '));
    EXPECT_EQ(screen.rowText(23), std::string(80, ' '));
    EXPECT_TRUE(screen.rowText(25).starts_with("CONVERTING FILE NUMBER:  2 "));
    EXPECT_TRUE(screen.rowText(7).find("CONVERTING DATA, PLEASE WAIT") != std::string::npos)
        << "the screen is kept, scrolled by three rows";
    // Half a second gives a run that does not wait the time to exit; checked at once, it could
    // still look alive.
    session.pump(500ms);
    EXPECT_TRUE(session.running()) << "a key is awaited";

    session.type("x");
    EXPECT_EQ(session.waitForExit(), Failed);
    // The line end after the key press scrolls once more, which moves the report from row 22 to
    // row 21.
    EXPECT_EQ(session.screen().rowText(21), reportLine + std::string(80 - reportLine.size(), ' '));
    EXPECT_EQ(session.screen().cursor().row, 24);
    EXPECT_EQ(session.screen().cursor().column, 1);
    // Reading a single key needs changed terminal modes; the flags must be back to their initial
    // values after a failed exit too.
    EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    expectStoppedAtFile2(std::nullopt);
}

TEST_F(UpgradeFailure, WithOutputRedirectedTheReportGoesThereAndNoKeyIsAwaited) {
    writeDataSet();
    std::filesystem::remove(file("TV2.DAT"));
    std::filesystem::create_symlink("/dev/full", file("TV2.DAT"));
    PtySession session(redirected());
    // No key is sent here, so a run that waited for one would not reach its exit.
    EXPECT_EQ(session.waitForExit(), Failed);
    // The comparison covers the whole output, so the prompt for a key must be absent from it.
    EXPECT_EQ(report(), "\r\nDisk full in module UPGRADER at address 1A2F:0524\r\n");
}

TEST_F(UpgradeFailure, AFileSizeLimitStopsTheRewritePartWayThroughAFile) {
    writeDataSet();
    // TV1 grows from 20,600 to 21,000 bytes: its 100th record crosses the limit.
    PtySession session(redirected({"prlimit", "--fsize=20800", "--"}));
    // Crossing the limit also raises SIGXFSZ, which by default kills the process; an ordinary exit
    // with status 1 is required instead.
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nDisk full in module UPGRADER at address 1A2F:0524\r\n");
    EXPECT_EQ(difference(read("TV1.DAT"), entryFile152(1, 100)), "") << "put back as it was";
    EXPECT_FALSE(harness::fileExists(file("TVUPGRAD.JNL")));
}

TEST_F(UpgradeFailure, AVanishedDirectory) {
    SessionOptions options = redirected();
    // With no answer typed ahead, the upgrader stays at its question while the directory is
    // removed under it.
    options.typeAhead.clear();
    PtySession session(options);
    session.pump(300ms);
    // This call removes only an empty directory, which is why the test lays no data set.
    std::filesystem::remove(data_.path());
    session.type("y");
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nPath not found in module UPGRADER at address 1A2F:0120\r\n");
    // The fixture still owns this path, so the directory exists again before data_ is destroyed.
    std::filesystem::create_directory(data_.path());
}

TEST_F(UpgradeFailure, AReadOnlyEntryFileForAnotherUser) {
    writeDataSet();
    // The other user must be able to create the colours file and the journal here, not just write
    // to existing files.
    chmod(data_.path().c_str(), 0777);
    chmod(elsewhere_.path().c_str(), 0777);
    for (const char* name : {"TVTOTDAT.DAT", "TV1.DAT", "TV3.DAT"}) chmod(file(name).c_str(), 0666);
    // Still readable, so opening succeeds and the refusal comes at the first write: the report
    // carries address 0520, not the 0120 of a failed open.
    chmod(file("TV2.DAT").c_str(), 0444);
    std::vector<std::string> asAnotherUser;
    if (geteuid() == 0) {  // root ignores file permissions
        asAnotherUser = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    PtySession session(redirected(asAnotherUser));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nPath/File access error in module UPGRADER at address 1A2F:0520\r\n");
    expectStoppedAtFile2(entryFile152(2, 100));
}

// One row of the table below: the suffix of the test's name, the system call to fail, the errno
// name strace returns from it, and the expected report without its line ends.
struct InjectedFault {
    const char* name;
    const char* call;
    const char* error;
    const char* report;
};

// Lets GoogleTest print a case by its name; without this operator it would dump the bytes of the
// struct's pointers.
std::ostream& operator<<(std::ostream& out, const InjectedFault& fault) {
    return out << fault.name;
}

class InjectedFaults : public UpgradeFailure, public testing::WithParamInterface<InjectedFault> {};

TEST_P(InjectedFaults, GiveTheirMessageAndLeaveTheFilesAsFarAsTheyGot) {
    const InjectedFault& fault = GetParam();
    writeDataSet();
    // For a write error this gives "inject=pwrite64:error=EIO": the call returns the error without
    // being carried out.
    const std::string inject = std::string("inject=") + fault.call + ":error=" + fault.error;
    // The path filter confines the fault to TV2.DAT, so TV1 is converted by real calls. The trace
    // itself is discarded, and strace passes on the exit status of the upgrader.
    PtySession session(redirected({"strace", "-f", "-o", "/dev/null", "-P", "TV2.DAT", "-e",
                                   std::string("trace=") + fault.call, "-e", inject}));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), std::string("\r\n") + fault.report + "\r\n");
    // A failed read or open leaves TV2 as it was; a failed first write too.
    expectStoppedAtFile2(entryFile152(2, 100));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaults,
    testing::Values(
        InjectedFault{"WriteProtectedAtOpen", "openat", "EROFS",
                      "Permission denied in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"SharingConflictAtOpen", "openat", "ETXTBSY",
                      "Permission denied in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"FullDirectory", "openat", "ENOSPC",
                      "Too many files in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"NoDescriptorLeft", "openat", "EMFILE",
                      "Too many files in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"NoMemory", "openat", "ENOMEM",
                      "Out of memory in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"NoSuchDevice", "openat", "ENXIO",
                      "Device unavailable in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"NoMedium", "openat", "ENOMEDIUM",
                      "Disk not ready in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"UnknownMedium", "openat", "EMEDIUMTYPE",
                      "Disk-media error in module UPGRADER at address 1A2F:0120"},
        InjectedFault{"ReadIoError", "pread64", "EIO",
                      "Device I/O error in module UPGRADER at address 1A2F:0420"},
        InjectedFault{"PositioningRefused", "pread64", "ESPIPE",
                      "Bad record number in module UPGRADER at address 1A2F:0420"},
        InjectedFault{"WriteIoError", "pwrite64", "EIO",
                      "Device I/O error in module UPGRADER at address 1A2F:0520"},
        InjectedFault{"WriteProtectedAtWrite", "pwrite64", "EROFS",
                      "Permission denied in module UPGRADER at address 1A2F:0520"},
        InjectedFault{"DiskFullAtWrite", "pwrite64", "ENOSPC",
                      "Disk full in module UPGRADER at address 1A2F:0524"},
        InjectedFault{"QuotaAtWrite", "pwrite64", "EDQUOT",
                      "Disk full in module UPGRADER at address 1A2F:0524"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });
// clang-format on

}  // namespace
