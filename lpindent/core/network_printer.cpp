// A printer on the network, raw printing: one connection is one job. Its
// addresses are tried as RFC 8305 has it, the next one 250 ms after the last
// while those begun are still pending, the first to connect taken; all within
// the printer's patience.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "lpindent/fault_sites.h"
#include "lpindent/printer_address.h"
#include "printer_end.h"
#include "system/system.h"

namespace lpindent {
namespace {

using console::ErrorNumber;
using Clock = std::chrono::steady_clock;

// How long a connection attempt has before the next address is tried beside it.
constexpr auto ConnectionAttemptDelay = std::chrono::milliseconds(250);

class NetworkPrinterEnd final : public PrinterEnd {
public:
    NetworkPrinterEnd(const std::string& name, const Waiting& waiting)
        : name_(name), waiting_(waiting) {
        connect();
    }

    // The command is gathered, to go in one write and so in one segment.
    void sendCommandByte(char byte) override { unsent_ += byte; }
    void sendBlock(std::string_view bytes) override {
        if (unsent_.empty()) {
            writePatiently(fd_.get(), bytes, name_, waiting_);
            return;
        }
        unsent_.append(bytes);
        writePatiently(fd_.get(), unsent_, name_, waiting_);
        unsent_.clear();
    }
    // The printer has the job once its end has acknowledged every byte; then the
    // connection is closed at once: what the printer does with it is its own.
    void finish() override {
        writePatiently(fd_.get(), unsent_, name_, waiting_);
        unsent_.clear();
        awaitAcknowledgement();
    }

private:
    void connect();
    void awaitAcknowledgement();

    std::string name_;
    Waiting waiting_;
    sys::UniqueFd fd_;
    std::string unsent_;
};

void NetworkPrinterEnd::connect() {
    const std::optional<NetworkPrinter> printer = parseNetworkPrinter(name_);
    if (!printer) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, name_,
             "not socket://HOST[:PORT]");
    }
    const std::chrono::milliseconds patience = waiting_.patience;
    const auto deadline = Clock::now() + patience;
    std::vector<sys::SocketAddress> addresses;
    std::string why;
    const sys::Outcome resolved =
        sys::resolveHost(printer->host, printer->port, static_cast<int>(patience.count()),
                         addresses, why, waiting_.broken);
    // The lookup was given up for a break, which it has taken.
    if (!resolved.ok() && resolved.error == EINTR) throw console::BreakRequest{};
    if (!resolved.ok() && resolved.error == ETIMEDOUT) {
        fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, name_,
             "its name was not looked up within " + inWords(patience));
    }
    if (!resolved.ok()) fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, name_, why);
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
            fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, name_,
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
        waiting_.checkBreak();
        for (std::size_t i = requests.size(); i-- > 0;) {
            if (requests[i].revents == 0) continue;
            const sys::Outcome made = sys::pendingSocketError(pending[i].get());
            if (made.ok()) {
                fd_ = std::move(pending[i]);
                return;
            }
            refusal = made.error;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (Clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, name_,
                 "no connection within " + inWords(patience));
        }
    }
}

// Acknowledgements have no event of their own: looked for at short, growing
// intervals, a round trip or two on any network. The patience counts from the
// last byte acknowledged.
void NetworkPrinterEnd::awaitAcknowledgement() {
    auto deadline = Clock::now() + waiting_.patience;
    int lastUnacknowledged = -1;
    for (int wait = 1;; wait = std::min(wait * 2, 50)) {
        int unacknowledged = 0;
        if (sys::controlDevice(fd_.get(), SIOCOUTQ, &unacknowledged).ok()) {
            if (unacknowledged == 0) return;
            if (lastUnacknowledged >= 0 && unacknowledged < lastUnacknowledged)
                deadline = Clock::now() + waiting_.patience;
            lastUnacknowledged = unacknowledged;
        }
        const sys::Outcome state = sys::pendingSocketError(fd_.get());
        if (!state.ok()) {
            fail(ErrorNumber::DeviceFault, FaultSite::PrinterWrite, name_,
                 sys::errorText(state.error));
        }
        if (Clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, name_,
                 "acknowledged no byte for " + inWords(waiting_.patience));
        }
        static_cast<void>(sys::pollFor(nullptr, 0, wait));  // a pause: the loop reads the clock
        waiting_.checkBreak();
    }
}

}  // namespace

std::unique_ptr<PrinterEnd> connectNetworkPrinter(const std::string& name, const Waiting& waiting) {
    return std::make_unique<NetworkPrinterEnd>(name, waiting);
}

}  // namespace lpindent
