// lpindent with a printer on the network: listeners the test starts on the
// loopback addresses (127.0.0.1 and ::1, and no other), each connection bounded
// in time.
#include "errors/fatal_error.h"
#include "lpindent/printer_address.h"
#include "lpindent/printer_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/pty_session.h"

namespace {

using harness::ExitResult;
using harness::PtySession;
using harness::SessionOptions;
using harness::TemporaryDirectory;
using namespace std::chrono_literals;

const std::string Prompt = "ENTER THE NUMBER OF SPACES FOR THE LEFT MARGIN: ";

// A printer that listens on a loopback address, on a port of the system's choice.
class LoopbackPrinter {
public:
    enum class Behaviour {
        TakeEverything,       // reads until lpindent closes its end, then closes
        CloseAfterFirstByte,  // drops the connection, unread bytes and all
        NeverAccept,          // its queue full: a connect never completes
    };

    LoopbackPrinter(int family, Behaviour behaviour) : behaviour_(behaviour) {
        listener_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        }
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        if (behaviour == Behaviour::NeverAccept) {
            // Fill the queue of a listener that never accepts; further
            // connections wait for an answer that does not come.
            for (int i = 0; i < 4; ++i) {
                const int filler = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                connect(filler, reinterpret_cast<sockaddr*>(&address), length);
                fillers_.push_back(filler);
            }
        } else {
            server_ = std::thread([this] { serve(); });
        }
    }
    ~LoopbackPrinter() {
        if (server_.joinable()) server_.join();
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    std::uint16_t port() const { return port_; }
    // Everything the printer received, once lpindent has gone.
    std::string received() {
        if (server_.joinable()) server_.join();
        return received_;
    }

private:
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0) return;
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable{connection, POLLIN, 0};
            if (poll(&readable, 1, 1000) <= 0) continue;
            const std::size_t wanted =
                behaviour_ == Behaviour::CloseAfterFirstByte ? 1 : sizeof buffer;
            const ssize_t got = read(connection, buffer, wanted);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
            if (behaviour_ == Behaviour::CloseAfterFirstByte) {
                std::this_thread::sleep_for(50ms);  // the rest arrives, unread
                break;
            }
        }
        close(connection);
    }

    Behaviour behaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
    std::thread server_;
    std::string received_;
};

struct Outcome {
    ExitResult exit;
    std::string report;  // standard output: the report, if any
};

// lpindent answered `typed` and Enter, its printer `device`, its standard
// output to a file.
Outcome lpindent(const std::string& device, const std::string& typed = "12") {
    TemporaryDirectory directory;
    SessionOptions options;
    options.command = {LPINDENT_PATH};
    options.environment = {{"LPINDENT_DEVICE", device}};
    options.standardOutputFile = directory.file("stdout");
    PtySession session(options);
    EXPECT_TRUE(session.waitForText(15, 10, Prompt));
    session.type(typed + "\r");
    Outcome run{session.waitForExit(30s), harness::readFile(directory.file("stdout"))};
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
    };
    std::string seventyEight;
    for (int i = 0; i < 78; ++i) seventyEight += static_cast<char>('0' + i % 10);
    for (const Case& c : {
             Case{AF_INET, "127.0.0.1", "12", "\x1b&a12L\r\n"},
             Case{AF_INET6, "[::1]", "0", "\x1b&a0L\r\n"},
             Case{AF_INET, "localhost", "", "\x1b&aL\r\n"},
             Case{AF_INET, "127.0.0.1", seventyEight, "\x1b&a" + seventyEight + "\r\nL\r\n"},
         }) {
        LoopbackPrinter printer(c.family, LoopbackPrinter::Behaviour::TakeEverything);
        const Outcome run =
            lpindent("socket://" + c.host + ":" + std::to_string(printer.port()), c.typed);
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
             Case{"Malformed", "socket://", report("Bad file name or number", "0214")},
             Case{"NoClosingBracket", "socket://[::1", report("Bad file name or number", "0214")},
             Case{"PortZero", "socket://h:0", report("Bad file name or number", "0214")},
             Case{"PortTooLarge", "socket://h:99999", report("Bad file name or number", "0214")},
         }) {
        const Outcome run = lpindent(c.device);
        EXPECT_EQ(run.exit, (ExitResult{true, 1})) << c.name;
        EXPECT_EQ(run.report, c.report) << c.name;
    }
}

TEST(NetworkPrinter, APrinterThatHangsUpAfterTheFirstByteIsADeviceFault) {
    LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::CloseAfterFirstByte);
    const Outcome run = lpindent("socket://127.0.0.1:" + std::to_string(printer.port()));
    EXPECT_EQ(run.exit, (ExitResult{true, 1}));
    EXPECT_TRUE(run.report == report("Device fault", "0220")) << run.report;
    EXPECT_EQ(printer.received(), "\x1b");
}

// The printer's patience, shortened for the test.
TEST(NetworkPrinter, AConnectionThatNeverCompletesTimesOut) {
    LoopbackPrinter printer(AF_INET, LoopbackPrinter::Behaviour::NeverAccept);
    const std::string device = "socket://127.0.0.1:" + std::to_string(printer.port());
    setenv("LPINDENT_DEVICE", device.c_str(), 1);
    lpindent::PrinterChannel channel(300ms);
    try {
        channel.printText("12");
        ADD_FAILURE() << "no timeout";
    } catch (const console::FatalError& error) {
        EXPECT_EQ(console::reportText(error, "LPINDENT"),
                  "Device timeout in module LPINDENT at address 2B41:0218");
    }
    unsetenv("LPINDENT_DEVICE");
}

}  // namespace
