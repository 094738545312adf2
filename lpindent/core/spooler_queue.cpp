// A spooler's queue, through the spooler's own client library: the local
// scheduler's (cups:QUEUE) or a server's (ipp://, ipps://). The job goes raw,
// as one document, in a Print-Job request whose document is streamed; a job
// given up before its last byte is one the scheduler never queues.
//
// The library's convenience calls wait without limit on a scheduler that takes
// the connection and never answers, so every call goes through a connection of
// the queue's own, whose waits come back to it every quarter second: the call is
// given up once the patience has passed since its start or its last progress,
// or once the user has broken off.
#include <arpa/inet.h>
#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "lpindent/fault_sites.h"
#include "lpindent/printer_address.h"
#include "printer_end.h"
#include "system/system.h"

namespace lpindent {
namespace {

using console::ErrorNumber;
using Clock = std::chrono::steady_clock;

// How often a wait of the library's comes back to ask whether to go on.
constexpr double WaitSliceSeconds = 0.25;
constexpr double EncryptionLeastSeconds = 10.0;
constexpr std::chrono::milliseconds ConnectSlice{250};
// The format that no filter touches.
constexpr const char* RawFormat = "application/vnd.cups-raw";
constexpr const char* JobName = "lpindent";

// The screen is in raw mode and no one is asked: no password is ever prompted for.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
struct AddressListFree {
    void operator()(http_addrlist_t* list) const { httpAddrFreeList(list); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// What the scheduler's refusals mean to the user.
struct RefusalRow {
    ipp_status_t status;
    ErrorNumber number;
};
constexpr RefusalRow Refusals[] = {
    {IPP_STATUS_ERROR_NOT_FOUND, ErrorNumber::DeviceUnavailable},
    {IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, ErrorNumber::DeviceUnavailable},
    {IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, ErrorNumber::DeviceUnavailable},
    {IPP_STATUS_ERROR_NOT_AUTHENTICATED, ErrorNumber::PermissionDenied},
    {IPP_STATUS_ERROR_NOT_AUTHORIZED, ErrorNumber::PermissionDenied},
    {IPP_STATUS_ERROR_FORBIDDEN, ErrorNumber::PermissionDenied},
    {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, ErrorNumber::PermissionDenied},
    {IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, ErrorNumber::DeviceFault},
};

ErrorNumber refusalNumber(ipp_status_t status) {
    for (const RefusalRow& row : Refusals) {
        if (row.status == status) return row.number;
    }
    return ErrorNumber::DeviceFault;
}

class SpoolerQueue final : public PrinterEnd {
public:
    SpoolerQueue(const std::string& name, const Waiting& waiting);

    void sendCommandByte(char byte) override { unsent_ += byte; }
    void sendBlock(std::string_view bytes) override;
    void finish() override;
    std::optional<QueuedJob> queuedJob() const override { return queued_; }

private:
    enum class Stop { None, Break, Patience };

    void connect(const std::string& host, int port, http_encryption_t encryption);
    void findDefaultQueue();
    void checkQueue();
    void startJob();
    void write(std::string_view bytes);
    void watchJob();
    // A request, bounded by the patience; nothing where it failed for a reason
    // the scheduler gave.
    Ipp request(ipp_op_t operation, std::vector<const char*> attributes, int jobId = 0);

    // The call's start, or progress within it: the patience counts anew.
    void progress() { lastProgress_ = Clock::now(); }
    bool keepWaiting();
    static int keepWaitingCallback(http_t*, void* self) {
        return static_cast<SpoolerQueue*>(self)->keepWaiting() ? 1 : 0;
    }
    // After a call that failed: a break, the patience passed, or the scheduler's
    // refusal, said as `what` and its own words.
    [[noreturn]] void failCall(FaultSite site, const std::string& what);

    std::string name_;  // as LPINDENT_DEVICE names it
    Waiting waiting_;
    PrinterQueue queue_;
    std::string server_;  // the scheduler, for the messages
    std::string printerUri_;
    std::unique_ptr<http_t, HttpClose> http_;
    Clock::time_point lastProgress_ = Clock::now();
    Stop stop_ = Stop::None;
    std::string unsent_;
    std::optional<QueuedJob> queued_;
};

SpoolerQueue::SpoolerQueue(const std::string& name, const Waiting& waiting)
    : name_(name), waiting_(waiting) {
    std::optional<PrinterQueue> queue = parsePrinterQueue(name_);
    if (!queue) {
        fail(ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, name_,
             "not a spooler's queue");
    }
    queue_ = std::move(*queue);
    cupsSetPasswordCB2(noPassword, nullptr);
    if (queue_.scheduler == Scheduler::Local) {
        server_ = cupsServer();
        connect(server_, ippPort(), cupsEncryption());
        if (queue_.queue.empty()) findDefaultQueue();
        char uri[HTTP_MAX_URI];
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                         ippPort(), "/printers/%s", queue_.queue.c_str());
        printerUri_ = uri;
    } else {
        const bool secure = queue_.scheduler == Scheduler::Ipps;
        server_ = queue_.server.host + ":" + std::to_string(queue_.server.port);
        connect(queue_.server.host, queue_.server.port,
                secure ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED);
        char uri[HTTP_MAX_URI];
        httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, secure ? "ipps" : "ipp", nullptr,
                        queue_.server.host.c_str(), queue_.server.port, queue_.resource.c_str());
        printerUri_ = uri;
    }
    checkQueue();
    startJob();
}

bool SpoolerQueue::keepWaiting() {
    if (waiting_.broken && waiting_.broken()) {
        stop_ = Stop::Break;
        return false;
    }
    if (Clock::now() - lastProgress_ >= waiting_.patience) {
        stop_ = Stop::Patience;
        return false;
    }
    return true;
}

void SpoolerQueue::failCall(FaultSite site, const std::string& what) {
    if (stop_ == Stop::Break) throw console::BreakRequest{};
    if (stop_ == Stop::Patience) {
        fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterStalled, name_,
             what + ": the scheduler at " + server_ + " did not answer within " +
                 inWords(waiting_.patience));
    }
    const ipp_status_t status = cupsLastError();
    fail(refusalNumber(status), site, name_, what + ": " + cupsLastErrorString());
}

// The scheduler's addresses are looked up as a network printer's are, within the
// patience; a local socket's path needs no lookup. Each attempt has a quarter
// second, so that a break is seen; an attempt refused at once is a scheduler that
// is not there.
void SpoolerQueue::connect(const std::string& host, int port, http_encryption_t encryption) {
    const auto deadline = Clock::now() + waiting_.patience;
    std::unique_ptr<http_addrlist_t, AddressListFree> addresses;
    const std::string service = std::to_string(port);
    if (host.starts_with('/')) {
        addresses.reset(httpAddrGetList(host.c_str(), AF_LOCAL, service.c_str()));
    } else {
        std::vector<sys::SocketAddress> found;
        std::string why;
        const sys::Outcome resolved = sys::resolveHost(host, static_cast<std::uint16_t>(port),
                                                       static_cast<int>(waiting_.patience.count()),
                                                       found, why, waiting_.broken);
        if (!resolved.ok() && resolved.error == EINTR) throw console::BreakRequest{};
        if (!resolved.ok() && resolved.error == ETIMEDOUT) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, name_,
                 "the scheduler's name " + host + " was not looked up within " +
                     inWords(waiting_.patience));
        }
        if (!resolved.ok()) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, name_,
                 "no scheduler at " + host + ": " + why);
        }
        // Handed over as numbers, which the library takes without a lookup of its own.
        http_addrlist_t* last = nullptr;
        for (const sys::SocketAddress& address : found) {
            char text[INET6_ADDRSTRLEN] = "";
            const void* bytes =
                address.family == AF_INET6
                    ? static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(&address.address)->sin6_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in*>(&address.address)->sin_addr);
            if (inet_ntop(address.family, bytes, text, sizeof text) == nullptr) continue;
            http_addrlist_t* one = httpAddrGetList(text, address.family, service.c_str());
            if (one == nullptr) continue;
            if (last == nullptr) {
                addresses.reset(one);
            } else {
                last->next = one;
            }
            for (last = one; last->next != nullptr; last = last->next) {
            }
        }
    }
    if (!addresses) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, name_,
             "no scheduler at " + host + ": no address");
    }
    for (;;) {
        const auto started = Clock::now();
        const auto slice = std::min(
            ConnectSlice, std::chrono::ceil<std::chrono::milliseconds>(deadline - started));
        // Encryption, where wanted, is begun once the waits are bounded.
        http_.reset(httpConnect2(host.c_str(), port, addresses.get(), AF_UNSPEC,
                                 HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                 static_cast<int>(std::max<long>(slice.count(), 1)), nullptr));
        if (http_) break;
        waiting_.checkBreak();
        if (Clock::now() - started < slice) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::PrinterOpen, name_,
                 "no scheduler at " + server_ + ": nothing takes connections there");
        }
        if (Clock::now() >= deadline) {
            fail(ErrorNumber::DeviceTimeout, FaultSite::PrinterConnect, name_,
                 "no connection to the scheduler at " + server_ + " within " +
                     inWords(waiting_.patience));
        }
    }
    if (encryption != HTTP_ENCRYPTION_IF_REQUESTED) {
        // The library gives the start of encryption 10 seconds at the least, and
        // asks whether to go on only after as long: a break waits for that too.
        const double patience = std::chrono::duration<double>(waiting_.patience).count();
        httpSetTimeout(http_.get(), std::max(EncryptionLeastSeconds, patience), keepWaitingCallback,
                       this);
        progress();
        if (httpEncryption(http_.get(), encryption) != 0)
            failCall(FaultSite::PrinterOpen, "no encrypted connection to " + server_);
    }
    httpSetTimeout(http_.get(), WaitSliceSeconds, keepWaitingCallback, this);
}

Ipp SpoolerQueue::request(ipp_op_t operation, std::vector<const char*> attributes, int jobId) {
    ipp_t* asked = ippNewRequest(operation);
    if (operation != IPP_OP_CUPS_GET_DEFAULT)
        ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     printerUri_.c_str());
    if (jobId != 0) ippAddInteger(asked, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(asked, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.data());
    progress();
    Ipp answer(cupsDoRequest(http_.get(), asked,
                             operation == IPP_OP_CUPS_GET_DEFAULT ? "/" : queue_.resource.c_str()));
    if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
    return answer;
}

void SpoolerQueue::findDefaultQueue() {
    const std::string none = "no default queue at " + server_;
    const Ipp answer = request(IPP_OP_CUPS_GET_DEFAULT, {"printer-name"});
    if (!answer) failCall(FaultSite::QueueState, none);
    const char* named =
        ippGetString(ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME), 0, nullptr);
    if (named == nullptr) fail(ErrorNumber::DeviceUnavailable, FaultSite::QueueState, name_, none);
    queue_.queue = named;
    queue_.resource = "/printers/" + queue_.queue;
}

// The queue as it stands, before a job is begun.
void SpoolerQueue::checkQueue() {
    const Ipp answer =
        request(IPP_OP_GET_PRINTER_ATTRIBUTES,
                {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"});
    const std::string queue = "queue " + queue_.queue + " at " + server_;
    if (!answer) {
        if (stop_ == Stop::None && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::QueueState, name_,
                 "no queue named " + queue_.queue + " at " + server_);
        }
        failCall(FaultSite::QueueState, queue);
    }
    ipp_attribute_t* accepting =
        ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    if (accepting != nullptr && !ippGetBoolean(accepting, 0)) {
        fail(ErrorNumber::DeviceUnavailable, FaultSite::QueueState, name_,
             queue + " is not accepting jobs");
    }
    ipp_attribute_t* state = ippFindAttribute(answer.get(), "printer-state", IPP_TAG_ENUM);
    if (state != nullptr && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) {
        fail(ErrorNumber::DeviceTimeout, FaultSite::QueueState, name_, queue + " is stopped");
    }
    ipp_attribute_t* reasons =
        ippFindAttribute(answer.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; i < ippGetCount(reasons); ++i) {
        const std::string_view reason = ippGetString(reasons, i, nullptr);
        if (reason.starts_with("media-empty")) {
            fail(ErrorNumber::OutOfPaper, FaultSite::QueueState, name_,
                 queue + " says " + std::string(reason));
        }
    }
}

// The job's request, its document to follow in pieces of any length.
void SpoolerQueue::startJob() {
    ipp_t* asked = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerUri_.c_str());
    ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobName);
    ippAddString(asked, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, RawFormat);
    progress();
    const http_status_t begun =
        cupsSendRequest(http_.get(), asked, queue_.resource.c_str(), CUPS_LENGTH_VARIABLE);
    ippDelete(asked);
    if (begun != HTTP_STATUS_CONTINUE) failCall(FaultSite::QueueJob, "no job begun");
}

void SpoolerQueue::write(std::string_view bytes) {
    if (bytes.empty()) return;
    progress();
    if (cupsWriteRequestData(http_.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE)
        failCall(FaultSite::PrinterWrite, "the job's document");
}

void SpoolerQueue::sendBlock(std::string_view bytes) {
    if (!unsent_.empty()) {
        write(unsent_);
        unsent_.clear();
    }
    write(bytes);
}

void SpoolerQueue::finish() {
    write(unsent_);
    unsent_.clear();
    progress();
    const Ipp answer(cupsGetResponse(http_.get(), queue_.resource.c_str()));
    if (!answer || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        failCall(FaultSite::QueueJob, "the job was not accepted");
    const int jobId = ippGetInteger(ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER), 0);
    queued_ = QueuedJob{queue_.queue, jobId};
    watchJob();
}

// The job accepted, it is watched for the patience: one that the scheduler
// aborts or cancels in that time is reported. One that waits its turn behind
// another, or is held, is the spooler's business from then on, as is one that is
// still printing when the patience has passed.
void SpoolerQueue::watchJob() {
    const auto deadline = Clock::now() + waiting_.patience;
    const std::string job = "job " + std::to_string(queued_->id) + " on " + queue_.queue;
    for (int pause = 20;; pause = std::min(pause * 2, 250)) {
        const Ipp answer =
            request(IPP_OP_GET_JOB_ATTRIBUTES, {"job-state", "job-state-reasons"}, queued_->id);
        // A scheduler that keeps no history forgets a job once it is done.
        if (!answer && stop_ == Stop::None && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return;
        if (!answer) failCall(FaultSite::QueueJob, job);
        const int state =
            ippGetInteger(ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM), 0);
        ipp_attribute_t* reasons =
            ippFindAttribute(answer.get(), "job-state-reasons", IPP_TAG_KEYWORD);
        const std::string why = ippGetCount(reasons) > 0 ? ippGetString(reasons, 0, nullptr) : "";
        if (state == IPP_JSTATE_ABORTED)
            fail(ErrorNumber::DeviceFault, FaultSite::QueueJob, name_, job + " aborted: " + why);
        if (state == IPP_JSTATE_CANCELED) {
            fail(ErrorNumber::DeviceUnavailable, FaultSite::QueueJob, name_,
                 job + " cancelled: " + why);
        }
        if (state == IPP_JSTATE_COMPLETED || state == IPP_JSTATE_HELD) return;
        if (state == IPP_JSTATE_PENDING) {
            // Behind another job: the queue is printing that one.
            const Ipp printer = request(IPP_OP_GET_PRINTER_ATTRIBUTES, {"printer-state"});
            if (!printer) failCall(FaultSite::QueueJob, job);
            ipp_attribute_t* printing =
                ippFindAttribute(printer.get(), "printer-state", IPP_TAG_ENUM);
            if (printing != nullptr && ippGetInteger(printing, 0) == IPP_PSTATE_PROCESSING) return;
        }
        if (Clock::now() >= deadline) return;
        static_cast<void>(sys::pollFor(nullptr, 0, pause));  // a pause: the loop reads the clock
        waiting_.checkBreak();
    }
}

}  // namespace

std::unique_ptr<PrinterEnd> openSpoolerQueue(const std::string& name, const Waiting& waiting) {
    return std::make_unique<SpoolerQueue>(name, waiting);
}

}  // namespace lpindent
