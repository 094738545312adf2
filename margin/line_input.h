// Prompted line input: a prompt, one line typed and edited, its value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/text_console.h"

namespace margin {

inline constexpr std::size_t LongestLine = 255;

// What a key does to the line (defined with the key tables).
enum class EditKey : int;

// The line being edited, apart from the screen, so that every key's effect can
// be followed without a terminal.
class LineEditor {
public:
    enum class Outcome { Edited, Beep, Ignored, Done, Break };

    // One key as the console gives it: one character, or code 0 and a scan code.
    Outcome press(std::string_view key);

    const std::string& line() const { return line_; }
    std::size_t cursor() const { return cursor_; }
    bool insertMode() const { return insertMode_; }

private:
    Outcome pressCharacter(unsigned char code);
    Outcome pressExtended(unsigned char scanCode);
    Outcome apply(EditKey key, char typed);
    Outcome type(char character);
    Outcome typeTab();
    Outcome backspace();
    Outcome deleteUnderCursor();
    Outcome moveTo(std::size_t position);
    std::size_t previousWordStart() const;
    std::size_t nextWordStart() const;

    std::string line_;
    std::size_t cursor_ = 0;
    bool insertMode_ = false;
};

// The one value a line holds, or nothing when the line does not pass.
std::optional<std::string> parseAnswer(std::string_view line);

// Writes the prompt at the cursor, lets the user edit one line and returns its
// value; a line that does not pass gets "Redo from start" and the prompt again.
// Ctrl+C or Ctrl+Break throws a console::BreakRequest with the cursor at the end
// of the typed line; redirected input that ends early, a fatal error.
std::string readLine(console::TextConsole& screen, std::string_view prompt);

}  // namespace margin
