// A key as the tools know it: a character (its code page 437 code, control
// codes included), or a named key, each with the modifier held with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace console {

// clang-format off
enum class KeyName : std::uint8_t {
    Character,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, ShiftTab,
};
// clang-format on

enum class KeyModifier : std::uint8_t { None, Shift, Ctrl, Alt };

struct Key {
    KeyName name = KeyName::Character;
    KeyModifier modifier = KeyModifier::None;
    // For a character: its code. With Alt: the letter or digit held with it;
    // with Ctrl: the digit or sign, where the terminal sent no control code
    // for it (Ctrl+2 sends a zero byte).
    std::uint8_t character = 0;

    static constexpr Key typed(std::uint8_t code, KeyModifier modifier = KeyModifier::None) {
        return {KeyName::Character, modifier, code};
    }
    static constexpr Key named(KeyName name, KeyModifier modifier = KeyModifier::None) {
        return {name, modifier, 0};
    }
    bool isCharacter(char c) const {
        return name == KeyName::Character && modifier == KeyModifier::None &&
               character == static_cast<std::uint8_t>(c);
    }
    bool operator==(const Key&) const = default;
};

// For test messages: "'Y'", "F5", "Ctrl+Left", "Alt+'q'".
std::ostream& operator<<(std::ostream& out, const Key& key);

}  // namespace console
