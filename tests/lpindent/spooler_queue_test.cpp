// lpindent with a spooler's queue: a private scheduler for each test, its
// queues printing to the tests' capture backend.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "errors/fatal_error.h"
#include "tests/harness/pty_session.h"
#include "tests/lpindent/loopback_printer.h"
#include "tests/lpindent/margin_session.h"
#include "tests/lpindent/private_scheduler.h"
#include "tests/lpindent/short_patience.h"

namespace {

using harness::ExitResult;
using harness::LoopbackPrinter;
using harness::PrivateScheduler;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::writeFile;
using margin_session::Answered;
using margin_session::keyWaitShown;
using margin_session::Prompt;
using namespace std::chrono_literals;

const std::string Reset =
    "\x1b"
    "E";

// lpindent FILES... to `device` through `scheduler`, the margin 12 typed; a
// report's key wait answered.
Answered printThrough(const PrivateScheduler& scheduler, const std::string& device,
                      const std::vector<std::string>& files, const std::string& server = "") {
    SessionOptions options;
    options.command = {LPINDENT_PATH};
    options.command.insert(options.command.end(), files.begin(), files.end());
    options.environment = {{"LPINDENT_DEVICE", device},
                           {"CUPS_SERVER", server.empty() ? scheduler.socket() : server}};
    return margin_session::answerTwelve(options, 30s);
}

// The jobs the scheduler holds for `queue`, as its own lister shows them.
std::string jobsOf(PrivateScheduler& scheduler, const std::string& queue) {
    scheduler.administer({"lpstat", "-W", "not-completed", "-o", queue});
    return harness::readFile(scheduler.file("said"));
}

bool says(const Answered& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

TEST(SpoolerQueue, GetsTheMarginAndTheFilesByteForByte) {
    PrivateScheduler scheduler;
    std::cout << "private scheduler ready in " << scheduler.startup().count() << " us\n";
    scheduler.addQueue("Q");
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "line one\r\nline two\n");
    writeFile(directory.file("form.pcl"), Reset + "\x1b&l0OForm\x0c" + Reset);
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    writeFile(directory.file("bytes.bin"), everyByte);
    struct Case {
        std::string device;
        std::vector<std::string> files;
        std::string bytes;
    };
    const std::string ipp = "ipp://127.0.0.1:" + std::to_string(scheduler.port()) + "/printers/Q";
    int id = 0;
    for (const Case& c : {
             Case{"cups:Q", {directory.file("report.txt")}, "\x1b&a12L\r\nline one\r\nline two\n"},
             Case{"cups:Q",
                  {directory.file("form.pcl"), directory.file("report.txt"),
                   directory.file("bytes.bin")},
                  Reset + "\x1b&a12L\x1b&l0OForm\x0c" + Reset + "\x1b&a12Lline one\r\nline two\n" +
                      everyByte},
             Case{ipp, {directory.file("report.txt")}, "\x1b&a12L\r\nline one\r\nline two\n"},
             Case{"ipps" + ipp.substr(3),
                  {directory.file("report.txt")},
                  "\x1b&a12L\r\nline one\r\nline two\n"},
             Case{"cups:Q", {}, "\x1b&a12L\r\n"},
         }) {
        ++id;
        const Answered run = printThrough(scheduler, c.device, c.files);
        EXPECT_EQ(run.exit, (ExitResult{true, 0})) << c.device << run.output;
        EXPECT_TRUE(says(run, "lpindent: job " + std::to_string(id) + " queued on Q\r\n"))
            << run.output;
        EXPECT_EQ(scheduler.printed("Q", id), c.bytes) << c.device;
    }
    // The local scheduler's default queue.
    scheduler.administer({"lpadmin", "-d", "Q"});
    const Answered run = printThrough(scheduler, "cups:", {directory.file("report.txt")});
    EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.output;
    EXPECT_EQ(scheduler.printed("Q", id + 1), "\x1b&a12L\r\nline one\r\nline two\n");
}

// The queue's state, read before the job: nothing is queued where it will not
// print; a scheduler that is down and a queue that is not there are told apart.
TEST(SpoolerQueue, IsReadBeforeTheJobAndNothingIsQueuedWhereItWillNotPrint) {
    PrivateScheduler scheduler;
    scheduler.addQueue("Q");
    scheduler.addQueue("Locked");
    const std::string server = "127.0.0.1:" + std::to_string(scheduler.port());
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "line one\r\n");
    std::uint16_t closedPort = 0;
    {
        LoopbackPrinter taken(AF_INET, LoopbackPrinter::Behaviour::NeverAccept);
        closedPort = taken.port();
    }
    struct Case {
        std::vector<std::string> before;  // a command of the spooler's, first
        std::string device;
        std::string server;  // CUPS_SERVER, where not the scheduler's socket
        std::string said;
    };
    const std::string at = " at " + scheduler.socket();
    for (const Case& c : {
             Case{{"cupsdisable", "Q"},
                  "cups:Q",
                  "",
                  "cups:Q: queue Q" + at + " is stopped (Device timeout at 2B41:0230)"},
             Case{{"cupsreject", "Q"},
                  "cups:Q",
                  "",
                  "cups:Q: queue Q" + at +
                      " is not accepting jobs (Device unavailable at "
                      "2B41:0230)"},
             Case{{},
                  "cups:Elsewhere",
                  "",
                  "cups:Elsewhere: no queue named Elsewhere" + at +
                      " (Device unavailable at 2B41:0230)"},
             Case{{}, "cups:", "", "cups:: no default queue" + at + ": "},
             // No password is asked for: the screen is the user's.
             Case{{},
                  "ipp://" + server + "/printers/Locked",
                  "",
                  "ipp://" + server + "/printers/Locked: queue Locked at " + server +
                      ": Unauthorized (Permission denied at 2B41:0230)"},
             Case{{},
                  "cups:Q",
                  directory.file("no-scheduler.sock"),
                  "cups:Q: no scheduler at " + directory.file("no-scheduler.sock") +
                      ": nothing takes connections there (Device unavailable at 2B41:0210)"},
             Case{{},
                  "ipp://127.0.0.1:" + std::to_string(closedPort) + "/printers/Q",
                  "",
                  "ipp://127.0.0.1:" + std::to_string(closedPort) +
                      "/printers/Q: no scheduler at 127.0.0.1:" + std::to_string(closedPort) +
                      ": nothing takes connections there (Device unavailable at 2B41:0210)"},
         }) {
        if (!c.before.empty()) scheduler.administer(c.before);
        const Answered run =
            printThrough(scheduler, c.device, {directory.file("report.txt")}, c.server);
        EXPECT_EQ(run.exit, (ExitResult{true, 1})) << c.device;
        EXPECT_TRUE(says(run, "lpindent: " + c.said)) << run.output;
        EXPECT_EQ(jobsOf(scheduler, "Q"), "") << c.device;
        EXPECT_EQ(jobsOf(scheduler, "Locked"), "") << c.device;
        scheduler.administer({"cupsenable", "Q"});
        scheduler.administer({"cupsaccept", "Q"});
    }
}

// A scheduler that takes the connection and never answers: every call is
// bounded by the patience (shortened here), whatever the form of the name.
TEST(SpoolerQueue, ASchedulerThatNeverAnswersIsADeviceTimeout) {
    // The local scheduler's address is read once, at the library's first call.
    LoopbackPrinter muteLocal(AF_INET, LoopbackPrinter::Behaviour::NeverClose);
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(muteLocal.port())).c_str(), 1);
    const std::optional<console::FatalError> local = short_patience::failureOn("cups:Q");
    unsetenv("CUPS_SERVER");
    ASSERT_TRUE(local.has_value()) << "no timeout";
    EXPECT_EQ(console::reportText(*local, "LPINDENT"),
              "Device timeout in module LPINDENT at address 2B41:0224");

    LoopbackPrinter mute(AF_INET, LoopbackPrinter::Behaviour::NeverClose);
    const std::string server = "127.0.0.1:" + std::to_string(mute.port());
    const std::optional<console::FatalError> failure =
        short_patience::failureOn("ipp://" + server + "/printers/Q");
    ASSERT_TRUE(failure.has_value()) << "no timeout";
    EXPECT_EQ(failure->diagnostic("lpindent"),
              "lpindent: ipp://" + server + "/printers/Q: queue Q at " + server +
                  ": the scheduler at " + server +
                  " did not answer within 300 ms (Device timeout at 2B41:0224)\n");

    // Nor does the start of an encrypted connection wait without limit (the
    // library gives it 10 seconds at the least, whatever the patience).
    LoopbackPrinter muteSecure(AF_INET, LoopbackPrinter::Behaviour::NeverClose);
    const std::string secure = "127.0.0.1:" + std::to_string(muteSecure.port());
    const std::optional<console::FatalError> encrypted =
        short_patience::failureOn("ipps://" + secure + "/printers/Q");
    ASSERT_TRUE(encrypted.has_value()) << "no timeout";
    EXPECT_EQ(encrypted->diagnostic("lpindent"),
              "lpindent: ipps://" + secure + "/printers/Q: no encrypted connection to " + secure +
                  ": the scheduler at " + secure +
                  " did not answer within 300 ms (Device timeout at 2B41:0224)\n");
}

// A job that waits its turn is the spooler's business: lpindent says its
// number and ends, the job printed later, whole.
TEST(SpoolerQueue, AJobBehindAnotherIsLeftToTheSpooler) {
    PrivateScheduler scheduler;
    scheduler.addQueue("Q");
    TemporaryDirectory directory;
    writeFile(directory.file("first.txt"), "someone else's\r\n");
    writeFile(directory.file("report.txt"), "line one\r\n");
    writeFile(scheduler.captureDirectory("Q") + "/delay", "2");
    scheduler.administer({"lp", "-d", "Q", directory.file("first.txt")});
    const Answered run = printThrough(scheduler, "cups:Q", {directory.file("report.txt")});
    EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.output;
    EXPECT_TRUE(says(run, "lpindent: job 2 queued on Q\r\n")) << run.output;
    EXPECT_FALSE(harness::fileExists(scheduler.captureDirectory("Q") + "/job-1"))
        << "lpindent waited for the job before its own";
    std::filesystem::remove(scheduler.captureDirectory("Q") + "/delay");
    EXPECT_EQ(scheduler.printed("Q", 1), "someone else's\r\n");
    EXPECT_EQ(scheduler.printed("Q", 2), "\x1b&a12L\r\nline one\r\n");
}

// A job that the site's policy holds is the spooler's too: never cancelled, it
// prints once released.
TEST(SpoolerQueue, AJobThePolicyHoldsIsLeftToTheSpooler) {
    PrivateScheduler scheduler;
    scheduler.addQueue("Q");
    scheduler.administer({"lpadmin", "-p", "Q", "-o", "job-hold-until-default=indefinite"});
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "line one\r\n");
    const Answered run = printThrough(scheduler, "cups:Q", {directory.file("report.txt")});
    EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.output;
    EXPECT_TRUE(says(run, "lpindent: job 1 queued on Q\r\n")) << run.output;
    EXPECT_NE(jobsOf(scheduler, "Q"), "") << "the held job is not there";
    scheduler.administer({"lp", "-i", "Q-1", "-H", "resume"});
    EXPECT_EQ(scheduler.printed("Q", 1), "\x1b&a12L\r\nline one\r\n");
}

// A scheduler that keeps no history forgets a job as soon as it is done: done
// it is, not a job that is not there.
TEST(SpoolerQueue, AJobForgottenOnceDoneIsDone) {
    PrivateScheduler scheduler("PreserveJobHistory No\n");
    scheduler.addQueue("Q");
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "line one\r\n");
    const Answered run = printThrough(scheduler, "cups:Q", {directory.file("report.txt")});
    EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.output;
    EXPECT_TRUE(says(run, "lpindent: job 1 queued on Q\r\n")) << run.output;
    EXPECT_EQ(scheduler.printed("Q", 1), "\x1b&a12L\r\nline one\r\n");
}

// A job that the scheduler aborts within the patience gets the message.
TEST(SpoolerQueue, AJobTheSchedulerAbortsIsReported) {
    PrivateScheduler scheduler;
    scheduler.addQueue("Q");
    scheduler.administer({"lpadmin", "-p", "Q", "-o", "printer-error-policy=abort-job"});
    writeFile(scheduler.captureDirectory("Q") + "/fail", "");
    TemporaryDirectory directory;
    writeFile(directory.file("report.txt"), "line one\r\n");
    const Answered run = printThrough(scheduler, "cups:Q", {directory.file("report.txt")});
    EXPECT_EQ(run.exit, (ExitResult{true, 1})) << run.output;
    EXPECT_TRUE(says(run, "Device fault in module LPINDENT at address 2B41:0234")) << run.output;
    EXPECT_TRUE(says(run, "lpindent: cups:Q: job 1 on Q aborted")) << run.output;
}

// Ctrl+C while a document is still coming: the job is given up, and the
// scheduler queues nothing.
TEST(SpoolerQueue, CtrlCPartWayLeavesNoJob) {
    PrivateScheduler scheduler;
    scheduler.addQueue("Q");
    TemporaryDirectory directory;
    const std::string fifo = directory.file("report.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SessionOptions options;
    options.command = {LPINDENT_PATH, fifo};
    options.environment = {{"LPINDENT_DEVICE", "cups:Q"}, {"CUPS_SERVER", scheduler.socket()}};
    PtySession session(options);
    // The document's first part; the rest never comes.
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string part(100000, 'x');
    ASSERT_EQ(write(writer, part.data(), 4096), 4096);
    ASSERT_TRUE(session.waitForText(15, 10, Prompt));
    session.type("12\r");
    ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    session.pump(500ms);
    session.type("\x03");
    ASSERT_TRUE(session.waitUntil([&] { return keyWaitShown(session); }))
        << session.screen().dump();
    EXPECT_TRUE(session.pressUntilExit("q"));
    EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
    close(writer);
    EXPECT_EQ(jobsOf(scheduler, "Q"), "");
    scheduler.administer({"lpstat", "-W", "all", "-o", "Q"});
    EXPECT_EQ(harness::readFile(scheduler.file("said")), "") << "a job was queued";
}

}  // namespace
