// A character device: the first parallel port, a serial line, a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <chrono>

#include "lpindent/fault_sites.h"
#include "printer_end.h"
#include "system/system.h"

namespace lpindent {
namespace {

using console::ErrorNumber;
using Clock = std::chrono::steady_clock;

// While a device's buffer is full, how long before the byte is offered again:
// the parallel port's driver cannot say when it has room.
constexpr std::chrono::milliseconds DeviceRecheck{10};

class DevicePrinter final : public PrinterEnd {
public:
    DevicePrinter(const std::string& path, const Waiting& waiting)
        : path_(path), waiting_(waiting) {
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
        // The name may have been swapped between the look and the open.
        if (!sys::statFile(fd_.get(), &info).ok() || !S_ISCHR(info.st_mode)) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, path_,
                 "not a character device");
        }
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
    ~DevicePrinter() override {
        // The device's own mode back where it can be; nothing is left to tell.
        if (terminalMode_) static_cast<void>(sys::setTerminalMode(fd_.get(), &*terminalMode_));
    }

    // The command a byte a write, each sent at once.
    void sendCommandByte(char byte) override {
        writePatiently(fd_.get(), {&byte, 1}, path_, waiting_, DeviceRecheck);
    }
    void sendBlock(std::string_view bytes) override {
        writePatiently(fd_.get(), bytes, path_, waiting_, DeviceRecheck);
    }
    // A device has what it has taken.
    void finish() override {}

private:
    std::string path_;
    Waiting waiting_;
    sys::UniqueFd fd_;
    std::optional<termios> terminalMode_;  // when the device is a serial line or terminal
};

}  // namespace

std::unique_ptr<PrinterEnd> openDevicePrinter(const std::string& path, const Waiting& waiting) {
    return std::make_unique<DevicePrinter>(path, waiting);
}

}  // namespace lpindent
