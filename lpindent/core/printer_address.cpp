/*
 * Tells a network printer's name from a device path and splits the former into host and port. A
 * name counts as a network printer by its scheme alone, compared without regard to case, and only
 * then is the rest parsed strictly. A malformed socket name is therefore reported as a problem and
 * never taken for a path. The functions keep no state and return an empty optional for refused
 * input.
 */
#include "lpindent/printer_address.h"

#include <arpa/inet.h>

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
    // At most five digits keeps the value within 99999, so the sum cannot overflow. Leading zeros
    // count too: "00080" gives 80, "000080" is refused.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URI's scheme, RFC 3986: a letter, then letters, digits, "+", "-" or ".", then "://".
std::optional<std::string_view> schemeOf(std::string_view device) {
    const std::size_t end = device.find("://");
    if (end == std::string_view::npos || end == 0 || !isLetter(device[0])) return std::nullopt;
    for (char c : device.substr(0, end)) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return device.substr(0, end);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr std::string_view SocketSchemeName = SocketScheme.substr(0, SocketScheme.size() - 3);

}  // namespace

bool namesNetworkPrinter(std::string_view device) {
    const std::optional<std::string_view> scheme = schemeOf(device);
    return scheme && equalIgnoringCase(*scheme, SocketSchemeName);
}

std::optional<std::string> printerNameProblem(std::string_view device) {
    if (namesNetworkPrinter(device)) {
        if (parseNetworkPrinter(device)) return std::nullopt;
        return "not socket://HOST[:PORT], with nothing after";
    }
    if (const std::optional<std::string_view> scheme = schemeOf(device)) {
        return "a printer of scheme " + std::string(*scheme) +
               ": only a device's path or socket://HOST[:PORT] is known";
    }
    return std::nullopt;
}

std::optional<NetworkPrinter> parseNetworkPrinter(std::string_view device) {
    if (!namesNetworkPrinter(device)) return std::nullopt;
    std::string_view rest = device.substr(SocketScheme.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:9100" the bracket closes at 4, so three characters, "::1", are the host and
        // ":9100" remains.
        host = rest.substr(1, close - 1);
        // Checked before inet_pton, which reads a C string and would stop at an embedded NUL.
        for (char c : host) {
            if (!isAddressCharacter(c)) return std::nullopt;
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::nullopt;
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t end = rest.find(':');
        // Without a colon, end is npos and the host is all that is left.
        host = rest.substr(0, end);
        for (char c : host) {
            if (!isHostCharacter(c)) return std::nullopt;
        }
        rest.remove_prefix(host.size());
    }
    if (host.empty()) return std::nullopt;
    if (rest.empty()) return NetworkPrinter{std::string(host), RawPrintingPort};
    if (!rest.starts_with(':')) return std::nullopt;
    // A bare colon, as in "host:", is refused and does not fall back to the default port.
    const std::optional<std::uint16_t> port = parsePort(rest.substr(1));
    if (!port) return std::nullopt;
    return NetworkPrinter{std::string(host), *port};
}

}  // namespace lpindent
