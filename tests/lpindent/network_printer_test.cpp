// lpindent with a printer on the network: listeners the test starts on the
// loopback addresses (127.0.0.1 and ::1, and no other), each connection bounded
// in time.
#include "errors/fatal_error.h"
#include "lpindent/printer_address.h"
#include "lpindent/printer_channel.h"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"
#include "tests/lpindent/loopback_printer.h"
#include "tests/lpindent/margin_session.h"
#include "tests/lpindent/short_patience.h"

namespace {

using harness::ExitResult;
using harness::LoopbackPrinter;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using harness::writeFile;
using namespace std::chrono_literals;

using margin_session::Prompt;

struct RunResult {
    ExitResult exit;
    std::string report;  // standard output: the report, if any
};

// lpindent answered `typed` and Enter, its printer `device`, its standard
// output to a file; run by `command` where given.
RunResult lpindent(const std::string& device, const std::string& typed = "12",
                   std::vector<std::string> command = {LPINDENT_PATH}) {
    TemporaryDirectory directory;
    SessionOptions options;
    options.command = std::move(command);
    options.environment = {{"LPINDENT_DEVICE", device}};
    options.standardOutputFile = directory.file("stdout");
    PtySession session(options);
    EXPECT_TRUE(session.waitForText(15, 10, Prompt));
    session.type(typed + "\r");
    RunResult run{session.waitForExit(30s), harness::readFile(directory.file("stdout"))};
    return run;
}

std::string report(const char* message, const char* location) {
    return std::string("\r\n") + message + " in module LPINDENT at address 2B41:" + location +
           "\r\n";
}

TEST(NetworkPrinterName, HostAndPortOrNothing) {
    using lpindent::NetworkPrinter;
    struct Case {
        const char* name;
        std::optional<NetworkPrinter> printer;
    };
    for (const Case& c : {
             Case{"socket://printer.example", NetworkPrinter{"printer.example", 9100}},
             Case{"socket://10.0.0.7:9101", NetworkPrinter{"10.0.0.7", 9101}},
             Case{"socket://[::1]", NetworkPrinter{"::1", 9100}},
             Case{"socket://[fe80::1]:65535", NetworkPrinter{"fe80::1", 65535}},
             Case{"socket://", std::nullopt},
             Case{"socket://[::1", std::nullopt},
             Case{"socket://[]:9100", std::nullopt},
             Case{"socket://h:0", std::nullopt},
             Case{"socket://h:99999", std::nullopt},
             Case{"socket://h:", std::nullopt},
             Case{"socket://h:9100x", std::nullopt},
             Case{"socket://h:91:00", std::nullopt},
             Case{"socket://::1", std::nullopt},
             Case{"socket://h/queue", std::nullopt},
             Case{"socket://user@h", std::nullopt},
             Case{"socket://h:9100/", std::nullopt},
             Case{"socket://h?opt", std::nullopt},
             Case{"socket://[:::]", std::nullopt},
             Case{"SOCKET://printer.example", NetworkPrinter{"printer.example", 9100}},
             Case{"Socket://[::1]:631", NetworkPrinter{"::1", 631}},
             Case{"/dev/lp0", std::nullopt},
         }) {
        EXPECT_EQ(lpindent::parseNetworkPrinter(c.name), c.printer) << c.name;
    }
}

TEST(NetworkPrinter, GetsTheBytesACharacterDeviceGets) {
    struct Case {
        int family;
        std::string host;  // as LPINDENT_DEVICE names it
        std::string typed;
        std::string bytes;
        std::string scheme = "socket://";
    };
    std::string seventyEight;
    for (int i = 0; i < 78; ++i) seventyEight += static_cast<char>('0' + i % 10);
    for (const Case& c : {
             Case{AF_INET, "127.0.0.1", "12", "\x1b&a12L\r\n"},
             Case{AF_INET6, "[::1]", "0", "\x1b&a0L\r\n"},
             Case{AF_INET, "localhost", "", "\x1b&aL\r\n"},
             Case{AF_INET, "127.0.0.1", "7", "\x1b&a7L\r\n", "SOCKET://"},
             Case{AF_INET, "127.0.0.1", seventyEight, "\x1b&a" + seventyEight + "\r\nL\r\n"},
         }) {
        LoopbackPrinter printer(c.family, LoopbackPrinter::Behaviour::TakeEverything);
        const RunResult run =
            lpindent(c.scheme + c.host + ":" + std::to_string(printer.port()), c.typed);
        EXPECT_EQ(run.exit, (ExitResult{true, 0})) << c.host << " " << run.report;
        EXPECT_EQ(printer.received(), c.bytes) << c.host;
    }
}

TEST(NetworkPrinter, FailuresHaveTheMessagesOfThePrinterTable) {
    // A port nothing listens on: take one, then let it go.
    std::uint16_t closedPort = 0;
    {
        LoopbackPrinter taken(AF_INET, LoopbackPrinter::Behaviour::NeverAccept);
        closedPort = taken.port();
    }
    struct Case {
        const char* name;
        std::string device;
        std::string report;
    };
    for (const Case& c : {
             Case{"Refused", "socket://127.0.0.1:" + std::to_string(closedPort),
                  report("Device unavailable", "0210")},
             Case{"NameThatDoesNotResolve", "socket://printer.invalid",
                  report("Device unavailable", "0210")},
         }) {
        const RunResult run = lpindent(c.device);
        EXPECT_EQ(run.exit, (ExitResult{true, 1})) << c.name;
        EXPECT_EQ(run.report, c.report) << c.name;
    }
}

// A printer has the command once its end has acknowledged every byte: what it
// does with the connection after that does not matter, and the command goes
// out in one segment.
TEST(NetworkPrinter, HasTheCommandOnceEveryByteIsAcknowledged) {
    using Behaviour = LoopbackPrinter::Behaviour;
    for (const Behaviour behaviour : {Behaviour::TakeEverything, Behaviour::ResetAfterTheBytes,
                                      Behaviour::NeverClose, Behaviour::CloseAfterFirstByte}) {
        SCOPED_TRACE(static_cast<int>(behaviour));
        LoopbackPrinter printer(AF_INET, behaviour);
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = lpindent("socket://127.0.0.1:" + std::to_string(printer.port()));
        EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.report;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited for the printer";
        if (behaviour == Behaviour::CloseAfterFirstByte) continue;
        EXPECT_EQ(printer.received(), "\x1b&a12L\r\n");
        EXPECT_EQ(printer.dataSegments(), 1u);
    }
}

// A name with two addresses, one of them a black hole (a listener whose queue is
// full), given by a hosts file of the test's own: whichever comes first, the
// other is tried 250 ms later and takes the command. Each address is the dead one
// in turn, so that the dead one comes first once, however the resolver orders
// them.
TEST(NetworkPrinter, ADeadFirstAddressGivesWayToTheNext) {
    if (geteuid() != 0) GTEST_SKIP() << "a hosts file of the test's own needs root";
    using Behaviour = LoopbackPrinter::Behaviour;
    TemporaryDirectory directory;
    writeFile(directory.file("hosts"),
              "127.0.0.1 printer.tally.test\n127.0.0.2 printer.tally.test\n");
    for (const char* dead : {"127.0.0.1", "127.0.0.2"}) {
        SCOPED_TRACE(dead);
        const char* alive = std::string_view(dead) == "127.0.0.1" ? "127.0.0.2" : "127.0.0.1";
        LoopbackPrinter hole(AF_INET, Behaviour::NeverAccept, dead);
        LoopbackPrinter printer(AF_INET, Behaviour::TakeEverything, alive, hole.port());
        const auto start = std::chrono::steady_clock::now();
        const RunResult run = lpindent(
            "socket://printer.tally.test:" + std::to_string(printer.port()), "12",
            {"unshare", "-m", "sh", "-c",
             "mount --bind " + directory.file("hosts") + " /etc/hosts && exec " LPINDENT_PATH});
        EXPECT_EQ(run.exit, (ExitResult{true, 0})) << run.report;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(printer.received(), "\x1b&a12L\r\n");
    }
}

// The printer's patience, shortened for the test.
TEST(NetworkPrinter, AConnectionThatNeverCompletesTimesOut) {
    LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::NeverAccept);
    const std::optional<console::FatalError> failure =
        short_patience::failureOn("socket://127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_TRUE(failure.has_value()) << "no timeout";
    EXPECT_EQ(console::reportText(*failure, "LPINDENT"),
              "Device timeout in module LPINDENT at address 2B41:0218");
}

// A name of the wrong form is said before anything is drawn or asked.
TEST(NetworkPrinter, AMalformedNameIsSaidBeforeThePrompt) {
    const std::pair<const char*, const char*> names[] = {
        {"socket://", "not socket://HOST[:PORT], with nothing after"},
        {"socket://[::1", "not socket://HOST[:PORT], with nothing after"},
        {"socket://h:0", "not socket://HOST[:PORT], with nothing after"},
        {"socket://h:99999", "not socket://HOST[:PORT], with nothing after"},
        {"socket://h:9100/", "not socket://HOST[:PORT], with nothing after"},
        {"socket://h?opt", "not socket://HOST[:PORT], with nothing after"},
        {"socket://[:::]", "not socket://HOST[:PORT], with nothing after"},
        {"ipp://printer/", "not ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipps://printer:0/printers/q", "not ipps://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printer/printers/q?x=1", "not ipp://HOST[:PORT]/printers/QUEUE"},
        {"ipp://printer/printers/../admin", "not ipp://HOST[:PORT]/printers/QUEUE"},
        {"cups:a b",
         "not cups:QUEUE, a queue's name of printable characters without blanks, / "
         "\\ ? # % or quotes"},
        {"cups:../x",
         "not cups:QUEUE, a queue's name of printable characters without blanks, / "
         "\\ ? # % or quotes"},
        {"lpd://printer/queue",
         "a printer of scheme lpd: only a device's path, socket://, ipp://, ipps:// or cups: is "
         "known"},
    };
    for (const auto& [device, why] : names) {
        SessionOptions options;
        options.command = {LPINDENT_PATH};
        options.environment = {{"LPINDENT_DEVICE", device}};
        PtySession session(options);
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 1})) << device;
        EXPECT_EQ(session.output(), std::string("lpindent: ") + device + ": " + why +
                                        " (Bad file name or number at 2B41:0214)\r\n")
            << device;
    }
}

// A name server that never answers: the lookup counts within the printer's
// patience of 10 seconds, and its end is a "Device timeout".
TEST(NetworkPrinter, ANameServerThatNeverAnswersIsADeviceTimeout) {
    if (geteuid() != 0) GTEST_SKIP() << "namespaces of its own need root";
    TemporaryDirectory directory;
    SessionOptions options;
    options.command = {SILENT_NAME_SERVER_PATH, LPINDENT_PATH};
    options.environment = {{"LPINDENT_DEVICE", "socket://printer.example"}};
    options.standardOutputFile = directory.file("stdout");
    PtySession session(options);
    ASSERT_TRUE(session.waitForText(15, 10, Prompt)) << session.output();
    const auto start = std::chrono::steady_clock::now();
    session.type("12\r");
    EXPECT_EQ(session.waitForExit(30s), (ExitResult{true, 1}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 12s);
    EXPECT_GE(took, 9s);
    EXPECT_EQ(harness::readFile(directory.file("stdout")), report("Device timeout", "0218"));
    EXPECT_NE(session.output().find("printer.example: its name was not looked up within 10 "
                                    "seconds (Device timeout at 2B41:0218)"),
              std::string::npos);
}

// Ctrl+C while lpindent waits for a network printer (its name looked up, or a
// connection that does not complete) ends it as a break does, at once: exit
// 130, "*Break*" written, nothing sent.
TEST(NetworkPrinter, CtrlCWhileThePrinterIsWaitedForEndsAsABreak) {
    LoopbackPrinter neverAccepting(AF_INET, LoopbackPrinter::Behaviour::NeverAccept);
    struct Wait {
        const char* name;
        std::vector<std::string> command;
        std::string device;
        bool needsRoot;
    };
    const Wait waits[] = {
        {"a connection never completed",
         {LPINDENT_PATH},
         "socket://127.0.0.1:" + std::to_string(neverAccepting.port()),
         false},
        {"a name never looked up",
         {SILENT_NAME_SERVER_PATH, LPINDENT_PATH},
         "socket://printer.example",
         true},
    };
    for (const Wait& wait : waits) {
        if (wait.needsRoot && geteuid() != 0) continue;  // namespaces of its own need root
        SCOPED_TRACE(wait.name);
        SessionOptions options;
        options.command = wait.command;
        options.environment = {{"LPINDENT_DEVICE", wait.device}};
        PtySession session(options);
        ASSERT_TRUE(session.waitForText(15, 10, Prompt)) << session.output();
        session.type("12\r");
        // Waiting for the printer: no longer reading keys, in the lookup or the connection.
        ASSERT_TRUE(session.waitUntil([&] {
            const char state = harness::processStat(session.pid()).state;
            return state == 'S' && session.unreadInput() == 0;
        }));
        const auto start = std::chrono::steady_clock::now();
        session.type("\x03");
        // At the cursor, which the Enter took to the next row.
        ASSERT_TRUE(session.waitForText(16, 1, "*Break*")) << session.screen().dump();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the break waited";
        EXPECT_TRUE(session.pressUntilExit("q"));
        EXPECT_EQ(session.waitForExit(), (ExitResult{true, 130}));
    }
    EXPECT_EQ(neverAccepting.received(), "");
}

}  // namespace
