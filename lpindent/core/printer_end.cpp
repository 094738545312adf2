// What every kind of printer shares: the patience of a write, and its errors.
#include <linux/lp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "lpindent/fault_sites.h"
#include "printer_end.h"
#include "system/system.h"

namespace lpindent {
namespace {

using console::ErrorNumber;
using Clock = std::chrono::steady_clock;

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

std::string inWords(std::chrono::milliseconds patience) {
    if (patience.count() % 1000 != 0) return std::to_string(patience.count()) + " ms";
    return std::to_string(patience.count() / 1000) + " seconds";
}

void writePatiently(int fd, std::string_view bytes, const std::string& name, const Waiting& waiting,
                    std::chrono::milliseconds recheck) {
    auto deadline = Clock::now() + waiting.patience;
    while (!bytes.empty()) {
        const sys::Outcome written = sys::writeSome(fd, bytes.data(), bytes.size());
        if (written.ok() && written.value > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written.value));
            deadline = Clock::now() + waiting.patience;  // it took some: patience anew
            continue;
        }
        if (!written.ok() && written.error != EAGAIN) {
            fail(writeErrorNumber(fd, written.error), FaultSite::PrinterWrite, name,
                 sys::errorText(written.error));
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, name,
                 "took no byte for " + inWords(waiting.patience));
        }
        pollfd request{fd, POLLOUT, 0};
        // Woken early or not, the write is tried again and the clock read again.
        static_cast<void>(
            sys::pollFor(&request, 1, static_cast<int>(std::min(left, recheck).count())));
        waiting.checkBreak();
    }
}

}  // namespace lpindent
