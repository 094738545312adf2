/*
 * Turns a one-byte screen code into the bytes that show it, as UTF-8 or as a single ASCII
 * character, and a typed Unicode character back into its code. Both outputs are worked out once
 * for all 256 codes, from the constant arrays below, and kept in a table that glyphBytes then only
 * indexes. The reverse lookup searches UpperGlyphs directly and does not touch that table.
 */
#include "codepage/glyphs.h"

#include <array>
#include <string>

namespace console {
namespace {

// clang-format off
constexpr std::array<char16_t, 32> ControlGlyphs = {
    u' ',     u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};
// clang-format on

constexpr char16_t DeleteGlyph = u'\u2302';

// clang-format off
constexpr std::array<char16_t, 128> UpperGlyphs = {
    // 128
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 144
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 160
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 176
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 192
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 208
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 224
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 240
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

// Plain-ASCII stand-ins for codes 128-255, sixteen to a line.
constexpr std::string_view UpperFallback =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsmtFTOd8fen"
    "=+><()/~o..vn2# ";

// Handles one to three bytes only. That suffices because every character in the arrays lies below
// U+10000; one beyond that would need a four-byte branch here.
std::string encodeUtf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // U+2588 gives E2 96 88: the top 4 bits, then two groups of 6.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Filled in full by the constructor and only read afterwards.
struct GlyphTables {
    std::array<std::string, 256> utf8;
    std::array<std::string, 256> ascii;
    GlyphTables() {
        for (int code = 0; code < 256; ++code) {
            const auto index = static_cast<std::size_t>(code);
            utf8[index] = encodeUtf8(unicodeForCode(static_cast<std::uint8_t>(code)));
            if (code >= 32 && code < 127) {
                ascii[index] = std::string(1, static_cast<char>(code));
            } else if (code >= 128) {
                // Code 179 takes UpperFallback[51], a '|', so the string must keep exactly one
                // character per code, in code order.
                ascii[index] = std::string(1, UpperFallback[index - 128]);
            } else {
                // Reached by codes 0-31 and 127.
                ascii[index] = std::string(1, code == 0 ? ' ' : '?');
            }
        }
    }
};

// Built on the first call; the language makes that initialisation happen once even when threads
// race for it. The instance lasts until the program exits, which keeps the views handed out by
// glyphBytes valid.
const GlyphTables& tables() {
    static const GlyphTables instance;
    return instance;
}

}  // namespace

// The test for 127 must come before the one for codes below 128, which would otherwise return the
// bare delete character.
char32_t unicodeForCode(std::uint8_t code) {
    if (code < 32) return ControlGlyphs[code];
    if (code == 127) return DeleteGlyph;
    if (code < 128) return code;
    return UpperGlyphs[code - 128u];
}

// A linear search: U+00E9 sits at index 2 and gives 130. The symbols shown for codes 0-31 and 127,
// such as U+2665, are not searched and give nullopt.
std::optional<std::uint8_t> codeForUnicode(char32_t character) {
    if (character < 128) return std::nullopt;
    for (std::size_t i = 0; i < UpperGlyphs.size(); ++i) {
        if (UpperGlyphs[i] == character) return static_cast<std::uint8_t>(128 + i);
    }
    return std::nullopt;
}

// The view points into the shared table, so nothing is allocated per call.
std::string_view glyphBytes(std::uint8_t code, GlyphEncoding encoding) {
    const auto& table = encoding == GlyphEncoding::Utf8 ? tables().utf8 : tables().ascii;
    return table[code];
}

}  // namespace console
