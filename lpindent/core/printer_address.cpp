/*
 * Takes a printer's name apart as text alone: nothing is looked up or opened. A scheme before
 * "://" is found in the Schemes table, whose row gives the kind, the default port and the wording
 * for messages; the cups: prefix is tested apart from it. parseAuthority cuts the host and port
 * off the front of a view, and its caller judges what is left. printerNameProblem asks the same
 * parsers, so its verdict on a known form agrees with theirs.
 */
#include "lpindent/printer_address.h"

#include <arpa/inet.h>

#include <array>

namespace lpindent {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHostCharacter(char c) { return isLetter(c) || isDigit(c) || c == '-' || c == '.'; }

bool isAddressCharacter(char c) {  // within the brackets of an IPv6 address
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || isDigit(c) || c == ':' || c == '.';
}

// A path on a server: RFC 3986's unreserved characters, percent escapes and
// slashes, nothing that would start a query or a fragment, no dot segment.
bool isResource(std::string_view path) {
    // Looking for "/." refuses each segment that begins with a dot, so /printers/.x falls along
    // with /printers/../x. A bare "/" is too short.
    if (path.size() < 2 || path[0] != '/' || path.find("/.") != std::string_view::npos)
        return false;
    for (char c : path) {
        if (!isLetter(c) && !isDigit(c) && c != '-' && c != '.' && c != '_' && c != '~' &&
            c != '%' && c != '/')
            return false;
    }
    return true;
}

// A queue's name as the scheduler takes one: printable, at most 127 bytes, and
// nothing that would change the path it is put in.
bool isQueueName(std::string_view name) {
    if (name.empty() || name.size() > 127) return false;
    for (char c : name) {
        const auto code = static_cast<unsigned char>(c);
        // Bytes of 128 and above are refused by the upper bound, so a name with accented letters
        // in UTF-8 does not pass.
        if (code <= ' ' || code >= 127 || c == '/' || c == '\\' || c == '?' || c == '#' ||
            c == '\'' || c == '"' || c == '%')
            return false;
    }
    return true;
}

// 1 to 65535 in decimal digits.
std::optional<std::uint16_t> parsePort(std::string_view digits) {
    // Five digits give at most 99999, so the sum cannot overflow. Leading zeros count as digits:
    // 00631 is 631, while 009100 is refused.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A URI's scheme, RFC 3986: a letter, then letters, digits, "+", "-" or ".", then "://".
std::optional<std::string_view> schemeOf(std::string_view device) {
    const std::size_t end = device.find("://");
    if (end == std::string_view::npos || end == 0 || !isLetter(device[0])) return std::nullopt;
    for (char c : device.substr(0, end)) {
        if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return device.substr(0, end);
}

// Folds ASCII letters only, whatever the locale. Equal strings have equal lengths, which the
// parsers rely on when they skip a scheme by its row's length.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The schemes known, each with what it names and the port it stands for.
struct SchemeRow {
    std::string_view name;
    PrinterKind kind;
    Scheduler scheduler;
    std::uint16_t port;
    std::string_view form;  // for the message on a name of the wrong form
};
// The scheduler in the socket row is not read: parsePrinterQueue turns away a row that is not a
// queue's before using it.
constexpr std::array<SchemeRow, 3> Schemes = {{
    {"socket", PrinterKind::Network, Scheduler::Local, RawPrintingPort,
     "socket://HOST[:PORT], with nothing after"},
    {"ipp", PrinterKind::Queue, Scheduler::Ipp, IppPort, "ipp://HOST[:PORT]/printers/QUEUE"},
    {"ipps", PrinterKind::Queue, Scheduler::Ipps, IppPort, "ipps://HOST[:PORT]/printers/QUEUE"},
}};
constexpr std::string_view LocalQueuePrefix = "cups:";

// Null means either no scheme or one not in the table; callers that must tell these apart ask
// schemeOf. The pointer is into the constant table, so it stays valid.
const SchemeRow* schemeRow(std::string_view device) {
    const std::optional<std::string_view> scheme = schemeOf(device);
    if (!scheme) return nullptr;
    for (const SchemeRow& row : Schemes) {
        if (equalIgnoringCase(*scheme, row.name)) return &row;
    }
    return nullptr;
}

bool namesLocalQueue(std::string_view device) {
    return device.size() >= LocalQueuePrefix.size() &&
           equalIgnoringCase(device.substr(0, LocalQueuePrefix.size()), LocalQueuePrefix);
}

// HOST[:PORT] at the start of `rest`, which is left with what follows.
std::optional<NetworkPrinter> parseAuthority(std::string_view& rest, std::uint16_t defaultPort) {
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:9101" the bracket closes at 4, the host is the 3 characters "::1", and
        // ":9101" is left for the port.
        host = rest.substr(1, close - 1);
        for (char c : host) {
            if (!isAddressCharacter(c)) return std::nullopt;
        }
        in6_addr address{};
        // Only checks the form; the parsed address is dropped. The copy gives inet_pton the
        // terminated string it needs, and the character test above has already ruled out a zero
        // byte that would cut it short.
        if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) return std::nullopt;
        rest.remove_prefix(close + 1);
    } else {
        std::size_t end = 0;
        while (end < rest.size() && isHostCharacter(rest[end])) ++end;
        host = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (host.empty()) return std::nullopt;
    std::uint16_t port = defaultPort;
    if (rest.starts_with(':')) {
        // Starts past the colon, so ":631/printers/a" ends at 4 and gives "631". A colon with no
        // digits after it is refused, not given the default port.
        std::size_t end = 1;
        while (end < rest.size() && isDigit(rest[end])) ++end;
        const std::optional<std::uint16_t> given = parsePort(rest.substr(1, end - 1));
        if (!given) return std::nullopt;
        port = *given;
        rest.remove_prefix(end);
    }
    return NetworkPrinter{std::string(host), port};
}

}  // namespace

// A scheme not in the table also comes out as Device here; printerNameProblem is what refuses it.
PrinterKind printerKind(std::string_view device) {
    if (const SchemeRow* row = schemeRow(device)) return row->kind;
    return namesLocalQueue(device) ? PrinterKind::Queue : PrinterKind::Device;
}

std::optional<NetworkPrinter> parseNetworkPrinter(std::string_view device) {
    const SchemeRow* row = schemeRow(device);
    if (row == nullptr || row->kind != PrinterKind::Network) return std::nullopt;
    // The 3 is the length of "://".
    std::string_view rest = device.substr(row->name.size() + 3);
    std::optional<NetworkPrinter> printer = parseAuthority(rest, row->port);
    // Even a lone slash after the port makes the name malformed.
    if (!rest.empty()) return std::nullopt;
    return printer;
}

std::optional<PrinterQueue> parsePrinterQueue(std::string_view device) {
    if (namesLocalQueue(device)) {
        const std::string_view name = device.substr(LocalQueuePrefix.size());
        PrinterQueue local;
        // Scheduler Local with both resource and queue empty stands for the default queue.
        if (name.empty()) return local;  // the scheduler's default, found when used
        if (!isQueueName(name)) return std::nullopt;
        local.resource = "/printers/" + std::string(name);
        local.queue = name;
        return local;
    }
    const SchemeRow* row = schemeRow(device);
    if (row == nullptr || row->kind != PrinterKind::Queue) return std::nullopt;
    std::string_view rest = device.substr(row->name.size() + 3);
    std::optional<NetworkPrinter> server = parseAuthority(rest, row->port);
    if (!server || !isResource(rest)) return std::nullopt;
    // isResource has made sure of a leading slash, so rfind finds one. /printers/laser gives
    // "laser"; a path ending in a slash gives an empty name and is refused below.
    const std::string_view queue = rest.substr(rest.rfind('/') + 1);
    if (queue.empty()) return std::nullopt;
    PrinterQueue remote;
    remote.scheduler = row->scheduler;
    remote.server = std::move(*server);
    remote.resource = rest;
    remote.queue = queue;
    return remote;
}

std::optional<std::string> printerNameProblem(std::string_view device) {
    if (const SchemeRow* row = schemeRow(device)) {
        const bool wellFormed = row->kind == PrinterKind::Network
                                    ? parseNetworkPrinter(device).has_value()
                                    : parsePrinterQueue(device).has_value();
        if (wellFormed) return std::nullopt;
        return "not " + std::string(row->form);
    }
    if (namesLocalQueue(device)) {
        if (parsePrinterQueue(device)) return std::nullopt;
        return "not cups:QUEUE, a queue's name of printable characters without blanks, / \\ ? # "
               "% or quotes";
    }
    if (const std::optional<std::string_view> scheme = schemeOf(device)) {
        return "a printer of scheme " + std::string(*scheme) +
               ": only a device's path, socket://, ipp://, ipps:// or cups: is known";
    }
    // What remains has no scheme and is taken as a device's path, about which its form says
    // nothing.
    return std::nullopt;
}

}  // namespace lpindent
