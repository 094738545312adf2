// The printer: the character device of the first parallel port (or another one),
// or a printer on the network; opened at the first byte, with the printer's own
// line rule. A device is written one byte at a time, raw; a network printer gets
// the bytes in one send, at the close. Closed by closePrinter, or when its owner
// goes; nothing is added at closing.
#pragma once

#include <termios.h>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "system/system.h"

namespace lpindent {

// The printer's device: /dev/lp0, or what LPINDENT_DEVICE names: a character
// device, or socket://HOST[:PORT].
inline constexpr const char* DefaultPrinterDevice = "/dev/lp0";
inline constexpr const char* PrinterDeviceVariable = "LPINDENT_DEVICE";

// The printer's name, from the environment.
std::string printerDevice();
// "Bad file name or number" for a name of the wrong form (see printerNameProblem).
void checkPrinterName();

// A printer that takes no byte (or no connection, its name looked up included)
// for this long is not ready.
// Long enough for a printer that is warming up or feeding paper, short enough not
// to hang.
inline constexpr std::chrono::milliseconds PrinterPatience = std::chrono::seconds(10);

class PrinterChannel {
public:
    // `broken`, where given, says whether the user broke off: asked whenever a
    // signal wakes a wait for the printer, which then ends as a break does.
    explicit PrinterChannel(std::chrono::milliseconds patience = PrinterPatience,
                            std::function<bool()> broken = {})
        : patience_(patience), broken_(std::move(broken)) {}
    PrinterChannel(const PrinterChannel&) = delete;
    PrinterChannel& operator=(const PrinterChannel&) = delete;
    ~PrinterChannel();

    // The item, after a line end first when it does not fit the rest of the line.
    void printText(std::string_view item);
    void printLine(std::string_view item);
    // Closes the printer if it was opened: a network printer once its end has
    // acknowledged every byte of the command (or the printer's patience has passed).
    void closePrinter();

private:
    void open();
    void openDevice();
    void connect();
    bool await(short events, std::chrono::steady_clock::time_point deadline);
    void sendByte(char byte);
    void sendToNetworkPrinter();
    void sendCharacter(char byte);
    void lineEnd() { sendCharacter('\r'); }

    // A break, where the user broke off: throws console::BreakRequest.
    void checkBreak() const;

    std::chrono::milliseconds patience_;
    std::function<bool()> broken_;
    std::string path_;
    sys::UniqueFd fd_;
    std::optional<termios> terminalMode_;  // when the device is a serial line or terminal
    bool socket_ = false;
    std::string toSend_;  // to a network printer, sent whole at the close
    int printerColumn_ = 0;
};

}  // namespace lpindent
