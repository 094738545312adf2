// The printer's name, as LPINDENT_DEVICE gives it, and what it stands for:
//   a character device's path                  /dev/lp0
//   a printer on the network, raw printing     socket://HOST[:PORT], port 9100
//   a spooler's queue on a server              ipp://HOST[:PORT]/printers/QUEUE,
//                                              ipps://..., port 631
//   a queue of the local scheduler             cups:QUEUE, or cups: for its default
// HOST is a name, an IPv4 address or an IPv6 address in brackets. Schemes are
// case-insensitive, as RFC 3986 has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lpindent {

inline constexpr std::uint16_t RawPrintingPort = 9100;
inline constexpr std::uint16_t IppPort = 631;

enum class PrinterKind { Device, Network, Queue };

// What the name's form makes of it, well formed or not: its scheme, if any.
PrinterKind printerKind(std::string_view device);

struct NetworkPrinter {
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    bool operator==(const NetworkPrinter&) const = default;
};

// The host and port of a well-formed socket:// name; nothing for any other.
std::optional<NetworkPrinter> parseNetworkPrinter(std::string_view device);

enum class Scheduler { Local, Ipp, Ipps };

struct PrinterQueue {
    Scheduler scheduler = Scheduler::Local;
    NetworkPrinter server;  // host and port; empty for the local scheduler
    std::string resource;   // "/printers/QUEUE"
    std::string queue;      // the queue's name; empty for the local default
    bool operator==(const PrinterQueue&) const = default;
};

// The queue of a well-formed ipp://, ipps:// or cups: name; nothing for any other.
std::optional<PrinterQueue> parsePrinterQueue(std::string_view device);

// What is wrong with the form of a printer's name, before it is used. Nothing
// when it is well formed; whether the printer is there is found when the first
// byte is sent.
std::optional<std::string> printerNameProblem(std::string_view device);

}  // namespace lpindent
