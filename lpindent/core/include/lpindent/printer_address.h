// A printer on the network, named as print spoolers' socket backends name one:
// "socket://HOST[:PORT]", HOST a name, an IPv4 address or an IPv6 address in
// brackets, PORT 9100 (raw printing) when omitted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lpindent {

inline constexpr std::string_view SocketScheme = "socket://";
inline constexpr std::uint16_t RawPrintingPort = 9100;

struct NetworkPrinter {
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port;
    bool operator==(const NetworkPrinter&) const = default;
};

// Whether the printer's name is a network printer's, well formed or not: the
// scheme is case-insensitive, as RFC 3986 has it.
bool namesNetworkPrinter(std::string_view device);

// The host and port of a well-formed name; nothing for any other.
std::optional<NetworkPrinter> parseNetworkPrinter(std::string_view device);

// What is wrong with the form of a printer's name, before it is used: a path,
// or socket://HOST[:PORT] with nothing after. Nothing when it is well formed;
// whether the device is there is found when the first byte is sent.
std::optional<std::string> printerNameProblem(std::string_view device);

}  // namespace lpindent
