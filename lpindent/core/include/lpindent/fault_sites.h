// Every step of lpindent that can fail, with the location the fatal error report
// shows for it. The numbers are fixed: keep them when adding steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/fatal_error.h"

namespace lpindent {

inline constexpr std::uint16_t LpindentSegment = 0x2B41;

// clang-format off
enum class FaultSite : std::uint16_t {
    InputEnded = 0x0110,     // redirected input ended before Enter
    OutOfMemory = 0x0128,    // no memory for what a step needed
    PrinterOpen = 0x0210,    // no printer: refused, not a character device, missing, unreachable
    PrinterName = 0x0214,    // a network printer's name that is not socket://HOST[:PORT]
    PrinterConnect = 0x0218, // a network printer that took no connection in the time allowed
    PrinterWrite = 0x0220,   // the printer refused a byte
    PrinterStalled = 0x0224, // the printer took no byte within the time allowed
    QueueState = 0x0230,     // a spooler's queue unknown, stopped, refusing jobs or out of paper
    QueueJob = 0x0234,       // a spooler that refused the job, or aborted or cancelled it
    DocumentOpen = 0x0310,   // a document that cannot be opened, or standard input at the keyboard
    DocumentKind = 0x0314,   // a document in a language the margin means nothing to
    DocumentRead = 0x0318,   // a document that could not be read to its end
};
// clang-format on

// Ends the step: the error unwinds to lpindent's flow, which reports it.
// `subject` names the device, `reason` says why.
[[noreturn]] inline void fail(console::ErrorNumber number, FaultSite site,
                              std::string_view subject = {}, std::string_view reason = {}) {
    throw console::FatalError(number, {LpindentSegment, static_cast<std::uint16_t>(site)},
                              std::string(subject), std::string(reason));
}

}  // namespace lpindent
