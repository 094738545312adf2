// The line of prompted line input, apart from any screen: the editing keys and
// the one value a line holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key.h"

namespace lpindent {

inline constexpr std::size_t LongestLine = 255;

// What a key does to the line (defined with the key tables).
enum class EditKey : int;

// The line being edited, apart from the screen, so that every key's effect can
// be followed without a terminal.
class LineEditor {
public:
    enum class Effect { Edited, Beep, Ignored, Done, Break };

    Effect press(const console::Key& key);

    const std::string& line() const { return line_; }
    std::size_t cursor() const { return cursor_; }
    bool insertMode() const { return insertMode_; }

private:
    Effect pressCharacter(std::uint8_t code);
    Effect pressNamed(const console::Key& key);
    Effect apply(EditKey key, char typed);
    Effect type(char character);
    Effect typeTab();
    Effect backspace();
    Effect deleteUnderCursor();
    Effect moveTo(std::size_t position);
    std::size_t previousWordStart() const;
    std::size_t nextWordStart() const;

    std::string line_;
    std::size_t cursor_ = 0;
    bool insertMode_ = false;
};

// The one value a line holds, or nothing when the line does not pass.
std::optional<std::string> parseAnswer(std::string_view line);

}  // namespace lpindent
