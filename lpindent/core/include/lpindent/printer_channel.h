// The printer: the character device of the first parallel port (or another
// one), a printer on the network, or a spooler's queue, as LPINDENT_DEVICE
// names it (see printer_address.h). Opened at the first byte; everything sent
// until the close is one job: one open of the device, one connection, one
// spooler's job. The margin command goes by the printer's own line rule, a
// device getting it a byte a write; a document's bytes go as they stand, in
// blocks. Closed by closePrinter once the printer has the job; a channel
// destroyed before that abandons it. Nothing is added at closing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lpindent {

inline constexpr const char* DefaultPrinterDevice = "/dev/lp0";
inline constexpr const char* PrinterDeviceVariable = "LPINDENT_DEVICE";

// The printer's name, from the environment.
std::string printerDevice();
// "Bad file name or number" for a name of the wrong form (see printerNameProblem).
void checkPrinterName();

// A printer that takes no byte (or no connection, its name looked up included,
// or a spooler that gives no answer) for this long is not ready. Long enough for
// a printer that is warming up or feeding paper, short enough not to hang.
inline constexpr std::chrono::milliseconds PrinterPatience = std::chrono::seconds(10);

// A spooler's job, once the spooler has accepted it whole.
struct QueuedJob {
    std::string queue;
    int id;
};

class PrinterEnd;

class PrinterChannel {
public:
    // `broken`, where given, says whether the user broke off: asked whenever a
    // wait for the printer is woken, which then ends as a break does.
    explicit PrinterChannel(std::chrono::milliseconds patience = PrinterPatience,
                            std::function<bool()> broken = {});
    PrinterChannel(const PrinterChannel&) = delete;
    PrinterChannel& operator=(const PrinterChannel&) = delete;
    ~PrinterChannel();

    // The item, after a line end first when it does not fit the rest of the line.
    void printText(std::string_view item);
    void printLine(std::string_view item);
    // A document's bytes, unchanged. The printer's line is the document's own
    // from then on: a margin command after it follows a reset, at a line's start.
    void sendDocument(std::string_view bytes);
    // Closes the printer if it was opened, once it has the job: a device has
    // taken every byte, a network printer's end has acknowledged every byte, a
    // spooler has accepted the job whole.
    void closePrinter();
    // The spooler's job, once closePrinter has had it accepted.
    std::optional<QueuedJob> queuedJob() const { return queued_; }

private:
    void open();
    void sendByte(char byte);
    void sendCharacter(char byte);
    void lineEnd() { sendCharacter('\r'); }

    std::chrono::milliseconds patience_;
    std::function<bool()> broken_;
    std::unique_ptr<PrinterEnd> end_;
    std::optional<QueuedJob> queued_;
    int printerColumn_ = 0;
};

}  // namespace lpindent
