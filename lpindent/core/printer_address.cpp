#include "lpindent/printer_address.h"

namespace lpindent {
namespace {

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool isAddressCharacter(char c) {  // within the brackets of an IPv6 address
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

// 1 to 65535 in decimal digits.
std::optional<std::uint16_t> parsePort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<NetworkPrinter> parseNetworkPrinter(std::string_view device) {
    if (!namesNetworkPrinter(device)) return std::nullopt;
    std::string_view rest = device.substr(SocketScheme.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        for (char c : host) {
            if (!isAddressCharacter(c)) return std::nullopt;
        }
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t end = rest.find(':');
        host = rest.substr(0, end);
        for (char c : host) {
            if (!isHostCharacter(c)) return std::nullopt;
        }
        rest.remove_prefix(host.size());
    }
    if (host.empty()) return std::nullopt;
    if (rest.empty()) return NetworkPrinter{std::string(host), RawPrintingPort};
    if (!rest.starts_with(':')) return std::nullopt;
    const std::optional<std::uint16_t> port = parsePort(rest.substr(1));
    if (!port) return std::nullopt;
    return NetworkPrinter{std::string(host), *port};
}

}  // namespace lpindent
