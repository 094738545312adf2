// Code page 437 glyphs and how they reach a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace console {

// The Unicode character that shows code page 437 code `code`; code 0 shows blank.
char32_t unicodeForCode(std::uint8_t code);

// The code page 437 code of a Unicode character typed at the keyboard, when the
// character set has it (128-255 only: below that, Unicode and the code page agree).
std::optional<std::uint8_t> codeForUnicode(char32_t character);

enum class GlyphEncoding { Utf8, Ascii };

// The bytes that show `code` on a terminal with that encoding. Without UTF-8 the
// box-drawing characters become + - = |, the shades and blocks #, accented letters
// their base letter, and other symbols and control codes ?.
std::string_view glyphBytes(std::uint8_t code, GlyphEncoding encoding);

}  // namespace console
