// The printer on the first parallel port: opened at the first byte, written one
// byte at a time, raw, with the printer's own line rule. Closed when its owner
// goes; nothing is sent at closing.
#pragma once

#include <termios.h>
#include <optional>
#include <string>
#include <string_view>

#include "system/system.h"

namespace margin {

// The printer's device: /dev/lp0, or the character device LPINDENT_DEVICE names.
inline constexpr const char* DefaultPrinterDevice = "/dev/lp0";
inline constexpr const char* PrinterDeviceVariable = "LPINDENT_DEVICE";

class PrinterChannel {
public:
    PrinterChannel() = default;
    PrinterChannel(const PrinterChannel&) = delete;
    PrinterChannel& operator=(const PrinterChannel&) = delete;
    ~PrinterChannel();

    // The item, after a line end first when it does not fit the rest of the line.
    void printText(std::string_view item);
    void printLine(std::string_view item);

private:
    void open();
    void sendByte(char byte);
    void sendCharacter(char byte);
    void lineEnd() { sendCharacter('\r'); }

    std::string path_;
    sys::UniqueFd fd_;
    std::optional<termios> terminalMode_;  // when the device is a serial line or terminal
    int printerColumn_ = 0;
};

}  // namespace margin
