#include "lpindent/printer_channel.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/stat.h>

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

const char* devicePath() {
    const char* named = std::getenv(PrinterDeviceVariable);
    return named != nullptr && *named != '\0' ? named : DefaultPrinterDevice;
}

}  // namespace

void PrinterChannel::open() {
    path_ = devicePath();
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
        if (ready.ok() && ready.value > 0) return true;
    }
}

// A printer on the network: each of its addresses in turn, until one takes the
// connection; no progress for the printer's patience is a timeout.
void PrinterChannel::connect() {
    const std::optional<NetworkPrinter> printer = parseNetworkPrinter(path_);
    if (!printer) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, path_,
             "not socket://HOST[:PORT]");
    }
    std::vector<sys::SocketAddress> addresses;
    std::string why;
    if (!sys::resolveHost(printer->host, printer->port, addresses, why).ok()) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_, why);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    int refusal = ECONNREFUSED;
    for (const sys::SocketAddress& address : addresses) {
        const sys::Outcome opened = sys::openStreamSocket(address.family);
        if (!opened.ok()) {
            refusal = opened.error;
            continue;
        }
        fd_.reset(static_cast<int>(opened.value));
        socket_ = true;
        sys::Outcome connected = sys::connectSocket(fd_.get(), address);
        if (!connected.ok() && connected.error == EINPROGRESS) {
            if (!await(POLLOUT, deadline)) {
                fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, path_,
                     "no connection within " + inWords(patience_));
            }
            connected = sys::pendingSocketError(fd_.get());
        }
        if (connected.ok()) return;
        refusal = connected.error;
    }
    fd_.reset();
    fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_, sys::errorText(refusal));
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
    sys::setTerminalMode(fd_.get(), &mode);
}

PrinterChannel::~PrinterChannel() {
    if (fd_.valid() && terminalMode_) sys::setTerminalMode(fd_.get(), &*terminalMode_);
}

void PrinterChannel::closePrinter() {
    if (fd_.valid() && socket_) {
        // No more bytes, then the printer's own close: a byte still on its way
        // would be lost if this end closed first and the printer answered with a
        // reset. A reset now means the printer dropped the connection early.
        sys::shutdownSending(fd_.get());
        const auto deadline = std::chrono::steady_clock::now() + patience_;
        char discarded[256];
        while (await(POLLIN, deadline)) {
            const sys::Outcome read = sys::readSome(fd_.get(), discarded, sizeof discarded);
            if (read.ok() && read.value == 0) break;
            if (!read.ok() && read.error != EAGAIN) {
                fail(ErrorNumber::DeviceFault, FaultSite::PrinterWrite, path_,
                     sys::errorText(read.error));
            }
        }
    }
    if (fd_.valid() && terminalMode_) sys::setTerminalMode(fd_.get(), &*terminalMode_);
    fd_.reset();
}

namespace {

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

void PrinterChannel::sendByte(char byte) {
    if (!fd_.valid()) open();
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
        sys::pollFor(nullptr, 0, RetryIntervalMs);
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
