#include "lpindent/printer_channel.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "lpindent/fault_sites.h"
#include "lpindent/printer_address.h"
#include "system/system.h"

namespace lpindent {
namespace {

using console::ErrorNumber;

constexpr int printerWidth = 80;
// "10 seconds", for the messages.
std::string inWords(std::chrono::milliseconds patience) {
    if (patience.count() % 1000 != 0) return std::to_string(patience.count()) + " ms";
    return std::to_string(patience.count() / 1000) + " seconds";
}
// While the printer's buffer is full, how long to wait before offering the byte again.
constexpr int RetryIntervalMs = 10;
// How long a connection attempt has before the next address is tried beside it.
constexpr auto ConnectionAttemptDelay = std::chrono::milliseconds(250);

// A write error, told apart by the printer's own status where it reports one.
ErrorNumber writeErrorNumber(int fd, int error) {
    switch (error) {
        case ENOSPC: return ErrorNumber::OutOfPaper;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY: return ErrorNumber::PermissionDenied;
        case ENXIO:
        case ENODEV: return ErrorNumber::DeviceUnavailable;
        case EPIPE:
        case ECONNRESET: return ErrorNumber::DeviceFault;  // a network printer hung up
        case EIO: break;
        default: return ErrorNumber::DeviceIOError;
    }
    int status = 0;
    if (sys::controlDevice(fd, LPGETSTATUS, &status).ok()) {
        if (status & LP_POUTPA) return ErrorNumber::OutOfPaper;
        if (!(status & LP_PSELECD)) return ErrorNumber::DeviceTimeout;  // off line
    }
    return ErrorNumber::DeviceFault;
}

}  // namespace

std::string printerDevice() {
    const char* named = std::getenv(PrinterDeviceVariable);
    return named != nullptr && *named != '\0' ? named : DefaultPrinterDevice;
}

void checkPrinterName() {
    const std::string device = printerDevice();
    if (const std::optional<std::string> problem = printerNameProblem(device)) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, device, *problem);
    }
}

void PrinterChannel::open() {
    path_ = printerDevice();
    if (namesNetworkPrinter(path_)) {
        connect();
    } else {
        openDevice();
    }
}

// Waits for `events` on the printer's descriptor until `deadline`; false when
// it passes first.
bool PrinterChannel::await(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd request{fd_.get(), events, 0};
        const sys::Outcome ready = sys::pollFor(&request, 1, static_cast<int>(left.count()));
        checkBreak();
        if (ready.ok() && ready.value > 0) return true;
    }
}

void PrinterChannel::checkBreak() const {
    if (broken_ && broken_()) throw console::BreakRequest{};
}

// A printer on the network: its addresses tried as RFC 8305 has it, the next
// one 250 ms after the last while those begun are still pending, the first to
// connect taken; all within the printer's patience.

void PrinterChannel::connect() {
    const std::optional<NetworkPrinter> printer = parseNetworkPrinter(path_);
    if (!printer) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, path_,
             "not socket://HOST[:PORT]");
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience_;
    std::vector<sys::SocketAddress> addresses;
    std::string why;
    const sys::Outcome resolved = sys::resolveHost(
        printer->host, printer->port, static_cast<int>(patience_.count()), addresses, why, broken_);
    // The lookup was given up for a break, which it has taken.
    if (!resolved.ok() && resolved.error == EINTR) throw console::BreakRequest{};
    if (!resolved.ok() && resolved.error == ETIMEDOUT) {
        fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, path_,
             "its name was not looked up within " + inWords(patience_));
    }
    if (!resolved.ok()) fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_, why);
    std::vector<sys::UniqueFd> pending;
    std::size_t next = 0;
    auto nextStart = Clock::now();
    int refusal = ECONNREFUSED;
    for (;;) {
        // The next address, when it is due or when nothing else is pending.
        while (next < addresses.size() && (pending.empty() || Clock::now() >= nextStart)) {
            const sys::SocketAddress& address = addresses[next++];
            const sys::Outcome opened = sys::openStreamSocket(address.family);
            if (!opened.ok()) {
                refusal = opened.error;
                continue;
            }
            sys::UniqueFd attempt(static_cast<int>(opened.value));
            const sys::Outcome connected = sys::connectSocket(attempt.get(), address);
            if (connected.ok()) {
                fd_ = std::move(attempt);
                socket_ = true;
                return;
            }
            if (connected.error != EINPROGRESS) {
                refusal = connected.error;
                continue;
            }
            pending.push_back(std::move(attempt));
            nextStart = Clock::now() + ConnectionAttemptDelay;
        }
        if (pending.empty()) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_,
                 sys::errorText(refusal));
        }
        const auto until = next < addresses.size() ? std::min(deadline, nextStart) : deadline;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        std::vector<pollfd> requests;
        for (const sys::UniqueFd& attempt : pending)
            requests.push_back({attempt.get(), POLLOUT, 0});
        // Woken early or not, each attempt is looked at and the clock read again.
        static_cast<void>(sys::pollFor(requests.data(), requests.size(),
                                       static_cast<int>(std::max<long>(left.count(), 0))));
        checkBreak();
        for (std::size_t i = requests.size(); i-- > 0;) {
            if (requests[i].revents == 0) continue;
            const sys::Outcome made = sys::pendingSocketError(pending[i].get());
            if (made.ok()) {
                fd_ = std::move(pending[i]);
                socket_ = true;
                return;
            }
            refusal = made.error;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (Clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, path_,
                 "no connection within " + inWords(patience_));
        }
    }
}

void PrinterChannel::openDevice() {
    struct stat info {};
    const sys::Outcome stated = sys::statPath(path_.c_str(), &info);
    if (!stated.ok()) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_,
             sys::errorText(stated.error));
    }
    if (!S_ISCHR(info.st_mode)) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_,
             "not a character device");
    }
    const sys::Outcome opened = sys::openFile(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (!opened.ok()) {
        // A device the user may not write to is a refusal, not an absence.
        const bool refused = opened.error == EACCES || opened.error == EPERM;
        fail(refused ? ErrorNumber::PermissionDenied : ErrorNumber::DeviceUnavailable,
             FaultSite::PrinterOpen, path_, sys::errorText(opened.error));
    }
    fd_.reset(static_cast<int>(opened.value));
    // A terminal device would translate bytes (LF to CR LF, for one): make it raw.
    termios mode{};
    if (!sys::getTerminalMode(fd_.get(), &mode).ok()) return;
    terminalMode_ = mode;
    cfmakeraw(&mode);
    const sys::Outcome raw = sys::setTerminalMode(fd_.get(), &mode);
    if (!raw.ok()) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_,
             "cannot send bytes unchanged: " + sys::errorText(raw.error));
    }
}

PrinterChannel::~PrinterChannel() {
    // Closing: the device's own mode back where it can be; nothing is left to tell.
    if (fd_.valid() && terminalMode_)
        static_cast<void>(sys::setTerminalMode(fd_.get(), &*terminalMode_));
}

// The command to a network printer, in one write and so in one segment; the
// printer has it once its end has acknowledged every byte. Then the connection
// is closed at once: what the printer does with it after that is its own.
void PrinterChannel::sendToNetworkPrinter() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience_;
    std::size_t sent = 0;
    while (sent < toSend_.size()) {
        const sys::Outcome written =
            sys::writeSome(fd_.get(), toSend_.data() + sent, toSend_.size() - sent);
        if (written.ok()) {
            sent += static_cast<std::size_t>(written.value);
            continue;
        }
        if (written.error != EAGAIN) {
            fail(writeErrorNumber(fd_.get(), written.error), FaultSite::PrinterWrite, path_,
                 sys::errorText(written.error));
        }
        if (!await(POLLOUT, deadline)) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, path_,
                 "took no byte for " + inWords(patience_));
        }
    }
    // Acknowledgements have no event of their own: looked for at short, growing
    // intervals, a round trip or two on any network.
    for (int wait = 1;; wait = std::min(wait * 2, 50)) {
        int unacknowledged = 0;
        if (sys::controlDevice(fd_.get(), SIOCOUTQ, &unacknowledged).ok() && unacknowledged == 0) {
            return;
        }
        const sys::Outcome state = sys::pendingSocketError(fd_.get());
        if (!state.ok()) {
            fail(ErrorNumber::DeviceFault, FaultSite::PrinterWrite, path_,
                 sys::errorText(state.error));
        }
        if (Clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, path_,
                 "acknowledged no byte for " + inWords(patience_));
        }
        static_cast<void>(sys::pollFor(nullptr, 0, wait));  // a pause: the loop reads the clock
    }
}

void PrinterChannel::closePrinter() {
    if (fd_.valid() && socket_) sendToNetworkPrinter();
    if (fd_.valid() && terminalMode_)
        static_cast<void>(sys::setTerminalMode(fd_.get(), &*terminalMode_));
    fd_.reset();
}

void PrinterChannel::sendByte(char byte) {
    if (!fd_.valid()) open();
    // A network printer gets the command whole, at the close.
    if (socket_) {
        toSend_ += byte;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        const sys::Outcome written = sys::writeSome(fd_.get(), &byte, 1);
        if (written.ok() && written.value == 1) return;
        if (!written.ok() && written.error != EAGAIN) {
            fail(writeErrorNumber(fd_.get(), written.error), FaultSite::PrinterWrite, path_,
                 sys::errorText(written.error));
        }
        // The printer's buffer is full: give it time, but not for ever.
        if (std::chrono::steady_clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, path_,
                 "took no byte for " + inWords(patience_));
        }
        static_cast<void>(sys::pollFor(nullptr, 0, RetryIntervalMs));  // a pause, as above
    }
}

// Sends one byte and keeps the column: a carriage return brings a line feed, and
// the 80th printable byte of a line a line end.
void PrinterChannel::sendCharacter(char byte) {
    sendByte(byte);
    const auto code = static_cast<unsigned char>(byte);
    if (code == '\r') {
        printerColumn_ = 0;
        sendByte('\n');
    } else if (code >= 32) {
        if (++printerColumn_ == printerWidth) lineEnd();
    } else if (code == '\b' && printerColumn_ > 0) {
        --printerColumn_;
    }
}

void PrinterChannel::printText(std::string_view item) {
    if (static_cast<int>(item.size()) > printerWidth - printerColumn_ && printerColumn_ != 0)
        lineEnd();
    for (char byte : item) sendCharacter(byte);
}

void PrinterChannel::printLine(std::string_view item) {
    printText(item);
    lineEnd();
}

}  // namespace lpindent
