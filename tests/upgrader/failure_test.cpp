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

const ExitResult Failed{true, 1};
// The first write to TV2.DAT finds the disk full.
const std::vector<std::string> FullDiskAtTV2 =
    upgrade_run::injected("pwrite64", "error=ENOSPC", 1, {"TV2.DAT"});

class UpgradeFailure : public testing::Test {
protected:
    std::string file(std::string_view name) const { return data_.file(name); }
    std::string read(std::string_view name) const { return readFile(file(name)); }

    // 250 entries: TV1 and TV2 of 100 records, TV3 of 50.
    void writeDataSet() const { dataset::writeDataSet(data_.path(), 250); }
    // The run stopped in entry file `stoppedIn`: the files before it converted,
    // it put back as it was and the rest untouched, the journal kept as the record
    // of the run. Stopped before anything was written (0): nothing created.
    void expectStoppedIn(int stoppedIn) const {
        dataset::Files now = dataset::snapshot(data_.path());
        dataset::Files expected = dataset::dataSet152(250);
        if (stoppedIn > 0) {
            EXPECT_EQ(now.erase("TVUPGRAD.JNL"), 1u) << "the journal";
            expected["TVTOTCLR.DAT"] = totalsColorsFile(250);
            for (int file = 1; file < stoppedIn; ++file)
                expected[entryFileName(file)] = entryFile20(file, 100);
        }
        for (const auto& [name, bytes] : expected) {
            EXPECT_EQ(difference(now[name], bytes), "") << name;
        }
        EXPECT_EQ(now.size(), expected.size()) << "another file was left";
    }
    // The cause mended, the next run ends as one clean run does.
    void expectRerunConverges() const {
        EXPECT_EQ(harness::runWithoutTerminal({UPGRADER_PATH}, data_.path(), "Y"),
                  (ExitResult{true, 0}));
        EXPECT_TRUE(dataset::snapshot(data_.path()) == dataset::dataSet20(250))
            << "the rerun did not end as one clean run";
    }
    // The upgrader answered Y, its standard output redirected to a file.
    SessionOptions redirected(std::vector<std::string> prefix = {}) const {
        SessionOptions options;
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
    SessionOptions options = redirected(FullDiskAtTV2);
    options.standardOutputFile.reset();
    options.typeAhead = "Yabc";  // keys typed ahead are dropped before the key wait
    PtySession session(options);

    // The report follows the status line on row 25: each line end scrolls rows 1 to 24.
    const std::string reportLine = "Disk full in module UPGRADER at address 1A2F:0524";
    ASSERT_TRUE(session.waitForText(24, 1, "Hit any key to return to system"))
        << session.screen().dump();
    const harness::TerminalEmulator& screen = session.screen();
    EXPECT_EQ(screen.rowText(22), reportLine + std::string(80 - reportLine.size(), ' '));
    EXPECT_EQ(screen.rowText(23), std::string(80, ' '));
    EXPECT_TRUE(screen.rowText(25).starts_with("CONVERTING FILE NUMBER:  2 "));
    EXPECT_TRUE(screen.rowText(7).find("CONVERTING DATA, PLEASE WAIT") != std::string::npos)
        << "the screen is kept, scrolled by three rows";
    session.pump(500ms);
    EXPECT_TRUE(session.running()) << "a key is awaited";
    // The data files were closed (and put back) before the report: none is open
    // while the key is awaited.
    for (const auto& link :
         std::filesystem::directory_iterator("/proc/" + std::to_string(session.pid()) + "/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(link.path(), ignored).string();
        EXPECT_FALSE(target.starts_with(data_.path())) << target << " is open";
    }

    EXPECT_TRUE(session.pressUntilExit());
    EXPECT_EQ(session.waitForExit(), Failed);
    // The terminal is handed back on a clean line below the last text (the status
    // line, on the last row: the screen scrolls once more), where the line on
    // standard error names the file and the system's reason.
    const std::string diagnostic =
        "upgrader: TV2.DAT: No space left on device (Disk full at 1A2F:0524)";
    EXPECT_EQ(session.screen().rowText(19), reportLine + std::string(80 - reportLine.size(), ' '))
        << session.screen().dump();
    EXPECT_TRUE(session.screen().rowText(23).starts_with("CONVERTING FILE NUMBER:  2 "));
    EXPECT_EQ(session.screen().rowText(24), diagnostic + std::string(80 - diagnostic.size(), ' '));
    EXPECT_EQ(session.screen().cursor().row, 25);
    EXPECT_EQ(session.screen().cursor().column, 1);
    EXPECT_EQ(session.terminalMode().c_lflag, session.initialMode().c_lflag);
    expectStoppedIn(2);
    expectRerunConverges();
}

// On 24 rows row 24 is not shown while the cursor is elsewhere; the report's
// last line, where the cursor waits, is.
TEST_F(UpgradeFailure, OnTwentyFourRowsTheKeyWaitIsShown) {
    writeDataSet();
    SessionOptions options = redirected(FullDiskAtTV2);
    options.standardOutputFile.reset();
    options.rows = 24;
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(23, 1, "Hit any key to return to system"))
        << session.screen().dump();
    const std::string reportLine = "Disk full in module UPGRADER at address 1A2F:0524";
    EXPECT_EQ(session.screen().rowText(21), reportLine + std::string(80 - reportLine.size(), ' '));
    EXPECT_TRUE(session.screen().rowText(24).starts_with("CONVERTING FILE NUMBER:  2 "));
    EXPECT_EQ(session.screen().cursor().row, 23);
    EXPECT_EQ(session.screen().cursor().column, 32);
    EXPECT_TRUE(session.pressUntilExit());
    EXPECT_EQ(session.waitForExit(), Failed);
}

TEST_F(UpgradeFailure, WithOutputRedirectedTheReportGoesThereAndNoKeyIsAwaited) {
    writeDataSet();
    PtySession session(redirected(FullDiskAtTV2));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nDisk full in module UPGRADER at address 1A2F:0524\r\n");
}

TEST_F(UpgradeFailure, AFileTooLargeStopsTheRewritePartWayThroughAFile) {
    writeDataSet();
    // The 50th record of TV1 goes over a file-size limit.
    PtySession session(
        redirected(upgrade_run::injected("pwrite64", "error=EFBIG", 50, {"TV1.DAT"})));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nDisk full in module UPGRADER at address 1A2F:0524\r\n");
    expectStoppedIn(1);
    expectRerunConverges();
}

TEST_F(UpgradeFailure, AVanishedDirectory) {
    SessionOptions options = redirected();
    options.typeAhead.clear();
    PtySession session(options);
    session.pump(300ms);
    std::filesystem::remove(data_.path());
    session.type("y");
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nPath not found in module UPGRADER at address 1A2F:0120\r\n");
    std::filesystem::create_directory(data_.path());
}

// Found before anything is written: a file that cannot be written is reported
// with nothing created.
TEST_F(UpgradeFailure, AReadOnlyEntryFileForAnotherUser) {
    writeDataSet();
    chmod(data_.path().c_str(), 0777);
    chmod(elsewhere_.path().c_str(), 0777);
    for (const char* name : {"TVTOTDAT.DAT", "TV1.DAT", "TV3.DAT"}) chmod(file(name).c_str(), 0666);
    chmod(file("TV2.DAT").c_str(), 0444);
    PtySession session(redirected(harness::asAnotherUser()));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), "\r\nPath/File access error in module UPGRADER at address 1A2F:0124\r\n");
    expectStoppedIn(0);
    chmod(file("TV2.DAT").c_str(), 0666);
    expectRerunConverges();
}

struct InjectedFault {
    const char* name;
    const char* call;
    const char* error;
    const char* report;
    const char* when = "1";  // which invocations of the call on TV2.DAT fail
    int stoppedIn = 2;       // 0: at the look at the files before anything is written
};

std::ostream& operator<<(std::ostream& out, const InjectedFault& fault) {
    return out << fault.name;
}

class InjectedFaults : public UpgradeFailure, public testing::WithParamInterface<InjectedFault> {};

TEST_P(InjectedFaults, GiveTheirMessageAndLeaveTheFilesAsFarAsTheyGot) {
    const InjectedFault& fault = GetParam();
    writeDataSet();
    PtySession session(redirected(upgrade_run::injected(
        fault.call, std::string("error=") + fault.error, fault.when, {"TV2.DAT"})));
    EXPECT_EQ(session.waitForExit(), Failed);
    EXPECT_EQ(report(), std::string("\r\n") + fault.report + "\r\n");
    expectStoppedIn(fault.stoppedIn);
    expectRerunConverges();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaults,
    testing::Values(
        // Refused for writing, read-only access granted: found at the look at the
        // files, before anything is written.
        InjectedFault{"WriteProtectedAtOpen", "openat", "EROFS",
                      "Permission denied in module UPGRADER at address 1A2F:0124", "1..2", 0},
        InjectedFault{"SharingConflictAtOpen", "openat", "ETXTBSY",
                      "Permission denied in module UPGRADER at address 1A2F:0124", "1..2", 0},
        InjectedFault{"WriteProtectedEvenForReading", "openat", "EROFS",
                      "Permission denied in module UPGRADER at address 1A2F:0124", "1+", 0},
        InjectedFault{"FullDirectory", "openat", "ENOSPC",
                      "Too many files in module UPGRADER at address 1A2F:0124", "1", 0},
        InjectedFault{"NoDescriptorLeft", "openat", "EMFILE",
                      "Too many files in module UPGRADER at address 1A2F:0124", "1", 0},
        InjectedFault{"NoMemory", "openat", "ENOMEM",
                      "Out of memory in module UPGRADER at address 1A2F:0124", "1", 0},
        InjectedFault{"NoSuchDevice", "openat", "ENXIO",
                      "Device unavailable in module UPGRADER at address 1A2F:0124", "1", 0},
        InjectedFault{"NoMedium", "openat", "ENOMEDIUM",
                      "Disk not ready in module UPGRADER at address 1A2F:0124", "1", 0},
        InjectedFault{"UnknownMedium", "openat", "EMEDIUMTYPE",
                      "Disk-media error in module UPGRADER at address 1A2F:0124", "1", 0},
        // The 3rd read of TV2.DAT is its first record: the look at the files and
        // the check that it is unchanged read its head first.
        InjectedFault{"ReadIoError", "pread64", "EIO",
                      "Device I/O error in module UPGRADER at address 1A2F:0420", "3"},
        InjectedFault{"PositioningRefused", "pread64", "ESPIPE",
                      "Bad record number in module UPGRADER at address 1A2F:0420", "3"},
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
