/*
 * Opens the printer lazily and passes bytes to it, counting columns so that text wraps at the
 * printer's width. Text goes through sendCharacter, which counts; sendByte and sendDocument pass
 * bytes on uncounted. The first byte or document opens the end, and closePrinter must follow the
 * last, since destroying the channel without it abandons the job.
 */
#include "lpindent/printer_channel.h"

#include <cstdlib>

#include "lpindent/fault_sites.h"
#include "lpindent/printer_address.h"
#include "printer_end.h"

namespace lpindent {
namespace {

constexpr int printerWidth = 80;

}  // namespace

std::string printerDevice() {
    const char* named = std::getenv(PrinterDeviceVariable);
    return named != nullptr && *named != '\0' ? named : DefaultPrinterDevice;
}

void checkPrinterName() {
    const std::string device = printerDevice();
    if (const std::optional<std::string> problem = printerNameProblem(device)) {
        fail(console::ErrorNumber::BadFileNameOrNumber, FaultSite::PrinterName, device, *problem);
    }
}

PrinterChannel::PrinterChannel(std::chrono::milliseconds patience, std::function<bool()> broken)
    : patience_(patience), broken_(std::move(broken)) {}

PrinterChannel::~PrinterChannel() = default;

void PrinterChannel::open() {
    const std::string name = printerDevice();
    const Waiting waiting{patience_, broken_};
    switch (printerKind(name)) {
        case PrinterKind::Device: end_ = openDevicePrinter(name, waiting); break;
        case PrinterKind::Network: end_ = connectNetworkPrinter(name, waiting); break;
        case PrinterKind::Queue: end_ = openSpoolerQueue(name, waiting); break;
    }
}

void PrinterChannel::closePrinter() {
    if (!end_) return;
    end_->finish();
    // Read before the reset, which destroys the end that holds the job; if finish throws, neither
    // line runs.
    queued_ = end_->queuedJob();
    end_.reset();
}

void PrinterChannel::sendByte(char byte) {
    if (!end_) open();
    end_->sendCommandByte(byte);
}

void PrinterChannel::sendDocument(std::string_view bytes) {
    if (!end_) open();
    end_->sendBlock(bytes);
    printerColumn_ = 0;
}

// Sends one byte and keeps the column: a carriage return brings a line feed, and
// the 80th printable byte of a line a line end.
void PrinterChannel::sendCharacter(char byte) {
    sendByte(byte);
    // Unsigned, so that bytes from 128 up count as printable even where char is signed.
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
    // At column 70 an item of 10 bytes still fits and one of 11 starts a new line; at column 0 a
    // longer item is left to wrap in sendCharacter.
    if (static_cast<int>(item.size()) > printerWidth - printerColumn_ && printerColumn_ != 0)
        lineEnd();
    for (char byte : item) sendCharacter(byte);
}

void PrinterChannel::printLine(std::string_view item) {
    printText(item);
    lineEnd();
}

}  // namespace lpindent
