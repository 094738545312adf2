#include "terminal/terminfo.h"

#include <array>
#include <string>
#include <string_view>

// Last: it defines many short macros.
#include <term.h>

namespace console {
namespace {

// The capabilities read, all of them:
//   cup                     move the cursor to a row and column, counted from 0
//   cub, cuf, cuu, cud      move it by a count of cells; cub1, cr, ind one left, to
//   hpa, vpa                column 0, one down; to a column or a row of its own
//   bce                     whether an erase takes the background in effect
//   clear, or home and ed   erase the whole terminal, the cursor to the top left
//   el                      erase from the cursor to the end of its line
//   sgr0                    attributes and colours back to the terminal's own
//   colors, setaf, setab    colours: with 16 or more, setaf 8 to 15 for the bright
//   bold                    foregrounds; with fewer, bold (shown bright) and setaf 0 to 7
//   blink                   blinking
//   civis, cnorm            hide the cursor, show it in its usual shape
//   Ss                      the cursor's shape by number (as DECSCUSR), 0 for the
//                           terminal's default; where absent, cvvis shows the cursor
//                           very visible (as the insert shape) and cnorm puts it back
//   rmam, smam              line wrap off and on; where absent, am and xenl tell what a
//                           character in the last column does
//   key strings             in KeyCapabilities below

// PC colour numbers run blue, green, cyan, red...; the terminal's run red, green, yellow, blue...
constexpr int TerminalColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The shape numbers given to Ss: steady underline, steady block (terminals have
// no half block).
constexpr int UnderlineShape = 4;
constexpr int BlockShape = 2;

struct KeyCapability {
    const char* name;
    KeyName key;
    KeyModifier modifier = KeyModifier::None;
};

// clang-format off
constexpr KeyCapability KeyCapabilities[] = {
    {"kf1", KeyName::F1},   {"kf2", KeyName::F2},   {"kf3", KeyName::F3},   {"kf4", KeyName::F4},
    {"kf5", KeyName::F5},   {"kf6", KeyName::F6},   {"kf7", KeyName::F7},   {"kf8", KeyName::F8},
    {"kf9", KeyName::F9},   {"kf10", KeyName::F10}, {"kf11", KeyName::F11}, {"kf12", KeyName::F12},
    {"kcuu1", KeyName::Up}, {"kcud1", KeyName::Down}, {"kcub1", KeyName::Left},
    {"kcuf1", KeyName::Right}, {"khome", KeyName::Home}, {"kend", KeyName::End},
    {"kpp", KeyName::PageUp}, {"knp", KeyName::PageDown}, {"kich1", KeyName::Insert},
    {"kdch1", KeyName::Delete}, {"kcbt", KeyName::ShiftTab},
    // Extended names, where the entry has them.
    {"kUP5", KeyName::Up, KeyModifier::Ctrl},     {"kDN5", KeyName::Down, KeyModifier::Ctrl},
    {"kLFT5", KeyName::Left, KeyModifier::Ctrl},  {"kRIT5", KeyName::Right, KeyModifier::Ctrl},
    {"kHOM5", KeyName::Home, KeyModifier::Ctrl},  {"kEND5", KeyName::End, KeyModifier::Ctrl},
};
// clang-format on

// Padding ("$<5>", "$<2*/>") is for terminals slower than any in use now.
std::string withoutPadding(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, 2) == "$<") {
            const std::size_t end = text.find('>', at);
            if (end != std::string_view::npos &&
                text.substr(at + 2, end - at - 2).find_first_not_of("0123456789.*/") ==
                    std::string_view::npos) {
                at = end + 1;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// A string capability of the entry that setupterm read, or "" where absent.
std::string capability(const char* name) {
    const char* value = ::tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return withoutPadding(value);
}

bool flag(const char* name) { return ::tigetflag(name) > 0; }

std::string withParameters(const std::string& pattern, int first, int second = 0) {
    if (pattern.empty()) return {};
    const char* value = ::tiparm(pattern.c_str(), first, second);
    return value != nullptr ? withoutPadding(value) : std::string();
}

// TERM as it may stand in a message: printable ASCII only.
std::string printable(std::string_view type) {
    std::string out(type);
    for (char& c : out) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

TerminalControls readControls() {
    TerminalControls controls;
    controls.moveCursor = [cup = capability("cup")](int row, int column) {
        return withParameters(cup, row - 1, column - 1);
    };
    controls.eraseTerminal = capability("clear");
    if (controls.eraseTerminal.empty()) {
        const std::string erase = capability("ed");
        if (!erase.empty()) controls.eraseTerminal = controls.moveCursor(1, 1) + erase;
    }
    controls.eraseToLineEnd = capability("el");
    controls.eraseTakesBackground = flag("bce");
    auto motion = [](const char* name, int base) -> TerminalControls::Motion {
        return [pattern = capability(name), base](int count) {
            return withParameters(pattern, count - base);
        };
    };
    controls.left = motion("cub", 0);
    controls.right = motion("cuf", 0);
    controls.up = motion("cuu", 0);
    controls.down = motion("cud", 0);
    controls.toColumn = motion("hpa", 1);  // counted from 0
    controls.toRow = motion("vpa", 1);
    controls.leftOne = capability("cub1");
    controls.carriageReturn = capability("cr");
    controls.lineFeed = capability("ind");
    controls.resetAttributes = capability("sgr0");

    const int colors = ::tigetnum("colors");
    const std::string setForeground = capability("setaf");
    const std::string setBackground = capability("setab");
    const std::string bold = capability("bold");
    for (int color = 0; color < 16; ++color) {
        const int terminalColor = TerminalColor[color & 7];
        std::string& sequence = controls.foreground[static_cast<std::size_t>(color)];
        if (colors >= 16) {
            sequence = withParameters(setForeground, terminalColor + (color & 8));
            continue;
        }
        if (color & 8) sequence = bold;
        if (colors >= 8) sequence += withParameters(setForeground, terminalColor);
    }
    controls.brightIsBold = colors < 16 && !bold.empty();
    for (int color = 0; color < 8 && colors >= 8; ++color) {
        controls.background[static_cast<std::size_t>(color)] =
            withParameters(setBackground, TerminalColor[color]);
    }
    controls.blink = capability("blink");

    // A cursor is hidden only where it can be shown again.
    controls.showCursor = capability("cnorm");
    if (!controls.showCursor.empty()) controls.hideCursor = capability("civis");
    auto shape = [&controls](CursorShape which) -> std::string& {
        return controls.cursorShape[static_cast<std::size_t>(which)];
    };
    const std::string setShape = capability("Ss");
    const std::string veryVisible = capability("cvvis");
    if (!setShape.empty()) {
        // Shape 0 is the terminal's own default, which the user may have set to a
        // bar or a blinking cursor; Se is only one shape of the entry's choosing.
        shape(CursorShape::Normal) = withParameters(setShape, 0);
        shape(CursorShape::Underline) = withParameters(setShape, UnderlineShape);
        shape(CursorShape::HalfBlock) = withParameters(setShape, BlockShape);
    } else if (!veryVisible.empty() && !controls.showCursor.empty()) {
        shape(CursorShape::Normal) = controls.showCursor;
        shape(CursorShape::Underline) = controls.showCursor;
        shape(CursorShape::HalfBlock) = veryVisible;
        controls.showingResetsShape = true;
    }

    // Wrap is turned off only where it can be turned on again.
    controls.wrapOff = capability("rmam");
    controls.wrapOn = capability("smam");
    if (controls.wrapOff.empty() || controls.wrapOn.empty()) {
        controls.wrapOff.clear();
        controls.wrapOn.clear();
        controls.lastColumnWraps = flag("am");
        controls.lastCellScrolls = controls.lastColumnWraps && !flag("xenl");
    }
    return controls;
}

std::vector<TerminalKey> readKeys() {
    std::vector<TerminalKey> keys;
    for (const KeyCapability& key : KeyCapabilities) {
        std::string bytes = capability(key.name);
        // A key that sends a character is that character.
        if (bytes.size() >= 2 && bytes[0] == '\x1b') keys.push_back({bytes, key.key, key.modifier});
    }
    return keys;
}

}  // namespace

TerminalDescription describeTerminal(const char* type) {
    if (type == nullptr || *type == '\0') {
        throw UnusableTerminal("TERM is not set: the terminal's type is needed to draw the screen");
    }
    const std::string named = "TERM=" + printable(type);
    int status = 0;
    if (::setupterm(type, -1, &status) != 0 || status != 1) {
        throw UnusableTerminal(named + ": unknown terminal type");
    }
    TerminalDescription description;
    const bool addressable = !capability("cup").empty();
    if (addressable) {
        description.controls = readControls();
        description.keys = readKeys();
    }
    ::del_curterm(cur_term);
    if (!addressable) throw UnusableTerminal(named + ": this terminal cannot move the cursor");
    return description;
}

}  // namespace console
