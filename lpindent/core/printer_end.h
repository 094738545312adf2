// What the printer channel sends through, one kind of printer each: a
// character device, a printer on the network, a spooler's queue. Each is
// opened by the channel at the first byte and owned by it; one destroyed
// before it has finished is abandoned: the device closed, the connection
// dropped, no job left in a spooler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/fatal_error.h"
#include "lpindent/printer_channel.h"

namespace lpindent {

// How long a printer may take no byte, and whether the user broke off.
struct Waiting {
    std::chrono::milliseconds patience;
    std::function<bool()> broken;
    // A break, where the user broke off: throws console::BreakRequest.
    void checkBreak() const {
        if (broken && broken()) throw console::BreakRequest{};
    }
};

class PrinterEnd {
public:
    virtual ~PrinterEnd() = default;
    // A byte of the margin command.
    virtual void sendCommandByte(char byte) = 0;
    // Bytes of a document, as they stand.
    virtual void sendBlock(std::string_view bytes) = 0;
    // The job is whole: returns once the printer (or the spooler) has it.
    virtual void finish() = 0;
    // The spooler's job, once it has accepted it.
    virtual std::optional<QueuedJob> queuedJob() const { return std::nullopt; }
};

std::unique_ptr<PrinterEnd> openDevicePrinter(const std::string& path, const Waiting& waiting);
std::unique_ptr<PrinterEnd> connectNetworkPrinter(const std::string& name, const Waiting& waiting);
std::unique_ptr<PrinterEnd> openSpoolerQueue(const std::string& name, const Waiting& waiting);

// "10 seconds", for the messages.
std::string inWords(std::chrono::milliseconds patience);

// Writes every byte to a device or socket that does not block, waiting for room
// while it takes bytes: its patience counts from the last byte taken. A device
// whose driver cannot say when it has room is offered the rest again after
// `recheck` at the most.
void writePatiently(int fd, std::string_view bytes, const std::string& name, const Waiting& waiting,
                    std::chrono::milliseconds recheck = std::chrono::milliseconds::max());

}  // namespace lpindent
