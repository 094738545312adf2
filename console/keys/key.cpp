/*
 * Writes a key as its modifier's prefix followed by a name, a quoted character or a code; both
 * tables are indexed by enumerator value, so their order must follow the enumerations.
 */
#include "keys/key.h"

#include <array>
#include <string_view>

namespace console {
namespace {

// clang-format off
constexpr std::array<std::string_view, 24> KeyNames = {
    "", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
    "Shift+Tab",
};
constexpr std::array<std::string_view, 4> ModifierNames = {"", "Shift+", "Ctrl+", "Alt+"};
// clang-format on

}  // namespace

std::ostream& operator<<(std::ostream& out, const Key& key) {
    out << ModifierNames[static_cast<std::size_t>(key.modifier)];
    if (key.name != KeyName::Character) return out << KeyNames[static_cast<std::size_t>(key.name)];
    if (key.character >= 32 && key.character < 127) return out << '\'' << key.character << '\'';
    // The cast makes the byte print as a number: code 8 gives "code 8".
    return out << "code " << static_cast<int>(key.character);
}

}  // namespace console
