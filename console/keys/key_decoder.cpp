#include "keys/key_decoder.h"

#include <array>
#include <utility>

#include "codepage/glyphs.h"

namespace console {
namespace {

constexpr char Escape = '\x1b';
// Longest escape sequence taken from a terminal; anything longer is dropped.
constexpr std::size_t LongestSequence = 32;

using Modifier = KeyModifier;

using enum KeyName;

// Final letters of CSI and SS3 sequences (xterm, tmux, screen, rxvt, the Linux console).
struct LetterKey {
    char letter;
    KeyName key;
    Modifier modifier;
};
// clang-format off
constexpr std::array<LetterKey, 15> LetterKeys = {{
    {'A', Up, Modifier::None},     {'B', Down, Modifier::None},   {'C', Right, Modifier::None},
    {'D', Left, Modifier::None},   {'H', Home, Modifier::None},   {'F', End, Modifier::None},
    {'P', F1, Modifier::None},     {'Q', F2, Modifier::None},     {'R', F3, Modifier::None},
    {'S', F4, Modifier::None},     {'Z', ShiftTab, Modifier::None},
    // rxvt sends Ctrl with the arrows as SS3 and a lower-case letter.
    {'a', Up, Modifier::Ctrl},     {'b', Down, Modifier::Ctrl},   {'c', Right, Modifier::Ctrl},
    {'d', Left, Modifier::Ctrl},
}};
// clang-format on

// Numbers of "CSI number ~" sequences. 25 to 34 are what the Linux console and
// rxvt send for Shift with F3 to F10.
struct NumberKey {
    int number;
    KeyName key;
    Modifier modifier;
};
// clang-format off
constexpr std::array<NumberKey, 28> NumberKeys = {{
    {1, Home, Modifier::None},    {2, Insert, Modifier::None},  {3, Delete, Modifier::None},
    {4, End, Modifier::None},     {5, PageUp, Modifier::None},  {6, PageDown, Modifier::None},
    {7, Home, Modifier::None},    {8, End, Modifier::None},     {11, F1, Modifier::None},
    {12, F2, Modifier::None},     {13, F3, Modifier::None},     {14, F4, Modifier::None},
    {15, F5, Modifier::None},     {17, F6, Modifier::None},     {18, F7, Modifier::None},
    {19, F8, Modifier::None},     {20, F9, Modifier::None},     {21, F10, Modifier::None},
    {23, F11, Modifier::None},    {24, F12, Modifier::None},    {25, F3, Modifier::Shift},
    {26, F4, Modifier::Shift},    {28, F5, Modifier::Shift},    {29, F6, Modifier::Shift},
    {31, F7, Modifier::Shift},    {32, F8, Modifier::Shift},    {33, F9, Modifier::Shift},
    {34, F10, Modifier::Shift},
}};
// clang-format on

// Alt with a letter or digit (or - and =, as on the PC keyboard): ESC and the character.
bool isAltKey(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '=';
}

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl.
Modifier modifierFromParameter(int parameter) {
    const int bits = parameter - 1;
    if (bits <= 0) return Modifier::None;
    if (bits & 4) return Modifier::Ctrl;
    if (bits & 2) return Modifier::Alt;
    return Modifier::Shift;
}

struct Parsed {
    enum Kind { Whole, Dropped, NeedMore } kind;
    std::size_t length = 0;
    Key key;
};

Parsed needMore() { return {Parsed::NeedMore, 0, {}}; }

// The code of Ctrl+Backspace on the PC keyboard: a character, typed into a line.
constexpr unsigned char CtrlBackspace = 0x7F;

Parsed keyOf(KeyName name, Modifier modifier, std::size_t length) {
    return {Parsed::Whole, length, Key::named(name, modifier)};
}

Parsed characterOf(std::uint8_t code, std::size_t length) {
    return {Parsed::Whole, length, Key::typed(code)};
}

// The longest of the terminal's own keys that the bytes start with; when there
// is none, more bytes are awaited while they are the start of one.
std::optional<Parsed> terminalKey(std::string_view bytes, const std::vector<TerminalKey>& keys) {
    const TerminalKey* longest = nullptr;
    bool startOfOne = false;
    for (const TerminalKey& key : keys) {
        if (bytes.starts_with(key.bytes)) {
            if (longest == nullptr || key.bytes.size() > longest->bytes.size()) longest = &key;
        } else if (std::string_view(key.bytes).starts_with(bytes)) {
            startOfOne = true;
        }
    }
    if (longest != nullptr) return keyOf(longest->name, longest->modifier, longest->bytes.size());
    if (startOfOne) return needMore();
    return std::nullopt;
}

// Splits "1;5" into numbers; an empty parameter counts as 1, the default.
std::array<int, 3> parameters(std::string_view text) {
    std::array<int, 3> values{1, 1, 1};
    std::size_t index = 0;
    int value = 0;
    bool any = false;
    for (char c : text) {
        if (c == ';') {
            if (index < values.size()) values[index] = any ? value : 1;
            ++index;
            value = 0;
            any = false;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 9999) value = 9999;
            any = true;
        }
    }
    if (index < values.size()) values[index] = any ? value : 1;
    return values;
}

Parsed letterSequence(char letter, Modifier modifier, std::size_t length) {
    for (const LetterKey& entry : LetterKeys) {
        if (entry.letter == letter) {
            return keyOf(entry.key, entry.modifier == Modifier::None ? modifier : entry.modifier,
                         length);
        }
    }
    return {Parsed::Dropped, length, {}};
}

Parsed controlSequence(std::string_view bytes) {
    // bytes starts with ESC [
    if (bytes.size() < 3) return needMore();
    if (bytes[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
        if (bytes.size() < 4) return needMore();
        if (bytes[3] >= 'A' && bytes[3] <= 'E') {
            return keyOf(static_cast<KeyName>(static_cast<int>(F1) + (bytes[3] - 'A')),
                         Modifier::None, 4);
        }
        return {Parsed::Dropped, 4, {}};
    }
    std::size_t end = 2;
    while (end < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[end]);
        const bool parameterOrIntermediate = (c >= 0x20 && c <= 0x3F) && c != '$';
        if (!parameterOrIntermediate) break;
        ++end;
    }
    if (end == bytes.size()) {
        return end >= LongestSequence ? Parsed{Parsed::Dropped, end, {}} : needMore();
    }
    const char final = bytes[end];
    const std::size_t length = end + 1;
    if (static_cast<unsigned char>(final) < 0x24 || static_cast<unsigned char>(final) > 0x7E) {
        return {Parsed::Dropped, end, {}};  // not a sequence after all: drop up to the byte
    }
    if (length > LongestSequence) return {Parsed::Dropped, length, {}};
    const std::string_view body = bytes.substr(2, end - 2);
    if (!body.empty() && (body[0] < '0' || body[0] > ';')) return {Parsed::Dropped, length, {}};
    const auto [first, second, third] = parameters(body);
    // Ctrl+Backspace, where a terminal tells it apart: "CSI 127;5u" (the
    // fixterms form) or "CSI 27;5;127~" (xterm's modifyOtherKeys).
    const bool ctrlBackspace = (final == 'u' && first == 127 && second == 5) ||
                               (final == '~' && first == 27 && second == 5 && third == 127);
    if (ctrlBackspace) return characterOf(CtrlBackspace, length);
    if (final == '~' || final == '^' || final == '$' || final == '@') {
        Modifier modifier = modifierFromParameter(second);
        if (final == '^' || final == '@') modifier = Modifier::Ctrl;  // rxvt
        if (final == '$') modifier = Modifier::Shift;                 // rxvt
        for (const NumberKey& entry : NumberKeys) {
            if (entry.number == first) {
                return keyOf(entry.key,
                             entry.modifier == Modifier::None ? modifier : entry.modifier, length);
            }
        }
        return {Parsed::Dropped, length, {}};
    }
    if (final >= 'a') return {Parsed::Dropped, length, {}};
    return letterSequence(final, modifierFromParameter(second), length);
}

Parsed singleShiftSequence(std::string_view bytes) {
    // bytes starts with ESC O; some terminals put a modifier digit before the letter.
    std::size_t at = 2;
    int modifier = 1;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        modifier = bytes[at] - '0';
        ++at;
    }
    if (at >= bytes.size()) return at > 5 ? Parsed{Parsed::Dropped, at, {}} : needMore();
    return letterSequence(bytes[at], modifierFromParameter(modifier), at + 1);
}

Parsed utf8Character(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return {Parsed::Dropped, 1, {}};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return needMore();
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0u) != 0x80u) return {Parsed::Dropped, i, {}};
        value = (value << 6) | (next & 0x3Fu);
    }
    if (auto code = codeForUnicode(value)) return characterOf(*code, length);
    return {Parsed::Dropped, length, {}};
}

Parsed parseFront(std::string_view bytes, const KeyDecoderSettings& settings) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first == 0) return {Parsed::Whole, 1, Key::typed('2', Modifier::Ctrl)};  // Ctrl+2 sends NUL
    // Backspace: the terminal's erase character, and both of the bytes terminals
    // send for it, so that Ctrl+H (code 8) is Backspace whatever stty erase says.
    if (first == settings.eraseCharacter || first == 0x08 || first == 0x7F) {
        return characterOf(0x08, 1);
    }
    if (first >= 0x80 && settings.utf8) return utf8Character(bytes);
    if (bytes[0] != Escape) return characterOf(first, 1);
    if (auto parsed = terminalKey(bytes, settings.terminalKeys)) return *parsed;

    if (bytes.size() < 2) return needMore();
    switch (bytes[1]) {
        case '[': return controlSequence(bytes);
        case 'O': return singleShiftSequence(bytes);
        case Escape: return characterOf(0x1b, 1);
        default: break;
    }
    if (isAltKey(bytes[1])) {
        return {Parsed::Whole, 2, Key::typed(static_cast<std::uint8_t>(bytes[1]), Modifier::Alt)};
    }
    return {Parsed::Dropped, 2, {}};
}

}  // namespace

std::optional<Key> KeyDecoder::next() {
    if (std::exchange(escapeTimedOut_, false)) return Key::typed(0x1b);
    while (!buffer_.empty()) {
        const Parsed parsed = parseFront(buffer_, settings_);
        if (parsed.kind == Parsed::NeedMore) return std::nullopt;
        buffer_.erase(0, parsed.length);
        if (parsed.kind == Parsed::Whole) return parsed.key;
    }
    return std::nullopt;
}

bool KeyDecoder::waitingForMore() const {
    return !buffer_.empty() && parseFront(buffer_, settings_).kind == Parsed::NeedMore;
}

void KeyDecoder::giveUpWaiting() {
    if (!waitingForMore()) return;
    // An unfinished sequence always runs to the end of the buffer.
    escapeTimedOut_ = buffer_ == "\x1b";
    buffer_.clear();
}

}  // namespace console
