#include "margin/printer_channel.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "margin/fault_sites.h"
#include "system/system.h"

namespace margin {
namespace {

using console::ErrorNumber;

constexpr int printerWidth = 80;
// A printer that takes no byte for this long is not ready. Long enough for a
// printer that is warming up or feeding paper, short enough not to hang.
constexpr auto PrinterPatience = std::chrono::seconds(10);
// While the printer's buffer is full, how long to wait before offering the byte again.
constexpr int RetryIntervalMs = 10;

const char* devicePath() {
    const char* named = std::getenv(PrinterDeviceVariable);
    return named != nullptr && *named != '\0' ? named : DefaultPrinterDevice;
}

}  // namespace

void PrinterChannel::open() {
    path_ = devicePath();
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
    const auto deadline = std::chrono::steady_clock::now() + PrinterPatience;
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
                 "took no byte for 10 seconds");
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

}  // namespace margin
