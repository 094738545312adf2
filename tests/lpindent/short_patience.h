// A printer channel whose patience is shortened for the test, sending to the
// printer LPINDENT_DEVICE would name.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "errors/fatal_error.h"
#include "lpindent/printer_channel.h"

namespace short_patience {

// The failure the channel meets, sending "12" and closing, with 300 ms of patience.
inline std::optional<console::FatalError> failureOn(const std::string& device) {
    setenv("LPINDENT_DEVICE", device.c_str(), 1);
    std::optional<console::FatalError> failure;
    try {
        lpindent::PrinterChannel channel(std::chrono::milliseconds(300));
        channel.printText("12");
        channel.closePrinter();
    } catch (const console::FatalError& error) {
        failure = error;
    }
    unsetenv("LPINDENT_DEVICE");
    return failure;
}

}  // namespace short_patience
