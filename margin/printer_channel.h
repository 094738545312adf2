// The printer on the first parallel port: opened at the first byte, written one
// byte at a time, raw, with the printer's own line rule.
#pragma once

#include <string_view>

namespace margin {

// The printer's device: /dev/lp0, or the character device LPINDENT_DEVICE names.
inline constexpr const char* DefaultPrinterDevice = "/dev/lp0";
inline constexpr const char* PrinterDeviceVariable = "LPINDENT_DEVICE";

void printText(std::string_view item);
void printLine(std::string_view item);
// Closes the printer if it was opened; sends nothing.
void closePrinter();

}  // namespace margin
