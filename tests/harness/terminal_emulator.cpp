/*
 * Feeds terminal output to libvterm and reads the resulting screen back as text, PC colour numbers
 * and cursor data. Bytes come in through feed(); libvterm keeps the cells and the cursor position,
 * while the cursor's visibility and shape and the bell count arrive through callbacks. The readers
 * take 1-based positions and fetch cells through cellAt(), and the whole-screen ones loop up to
 * rows_ and columns_, which therefore must match libvterm's own size. picture() builds expected
 * rows in the same padded form, so the two can be compared directly.
 */
#include "tests/harness/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>

namespace harness {

// Has to stay outside the unnamed namespace: the header's friend declaration names
// harness::EmulatorCallbacks, and only that type may write the private members.
struct EmulatorCallbacks {
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        auto* self = static_cast<TerminalEmulator*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible_ = value->boolean != 0;
        if (prop == VTERM_PROP_CURSORSHAPE) self->cursorShape_ = value->number;
        return 1;
    }
    static int bell(void* user) {
        ++static_cast<TerminalEmulator*>(user)->bells_;
        return 1;
    }
};

namespace {

// Filled by position, so the order must follow VTermScreenCallbacks; a null entry means the event
// is not wanted.
const VTermScreenCallbacks Callbacks = {
    nullptr, nullptr, nullptr, EmulatorCallbacks::setTermProp, EmulatorCallbacks::bell,
    nullptr, nullptr, nullptr,
};

// The terminal numbers colours red, green, yellow, blue...; the PC blue, green, cyan, red...
constexpr int PcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Swaps the red and blue bits and keeps the bright bit: index 9, bright red, gives 4 | 8 = 12.
// Direct RGB colours and palette entries above 15 give -1, just as the default colour does.
int pcColor(const VTermColor& color) {
    if (!VTERM_COLOR_IS_INDEXED(&color)) return -1;
    const int index = color.indexed.idx;
    if (index > 15) return -1;
    return PcColor[index & 7] | (index & 8);
}

char hexDigit(int value) { return value < 0 ? '?' : "0123456789ABCDEF"[value & 15]; }

}  // namespace

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A line break at the very end of the literal adds no extra row, as the loop stops once nothing is
// left.
std::vector<std::string> picture(std::string_view literal, char fill, int rows, int columns) {
    if (literal.starts_with('\n')) literal.remove_prefix(1);
    std::vector<std::string> lines;
    while (!literal.empty()) {
        const std::size_t end = literal.find('\n');
        lines.emplace_back(literal.substr(0, end));
        if (end == std::string_view::npos) break;
        literal.remove_prefix(end + 1);
    }
    // Also cuts: lines beyond `rows` are dropped.
    lines.resize(static_cast<std::size_t>(rows));
    for (std::string& line : lines) {
        int characters = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). A line
        // holding only a two-byte "é" counts as 1 and gets 79 fill characters at 80 columns. A
        // line that is already too long is left as it is.
        for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        line.append(static_cast<std::size_t>(std::max(columns - characters, 0)), fill);
    }
    return lines;
}

TerminalEmulator::TerminalEmulator(int rows, int columns)
    : vterm_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
    vterm_set_utf8(vterm_, 1);
    // Bold with colours 0 to 7 shows as 8 to 15, as on the Linux console.
    vterm_state_set_bold_highbright(vterm_obtain_state(vterm_), 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_set_callbacks(screen_, &Callbacks, this);
    // Comes after the callbacks are set, so that the cursor properties the reset reports reach
    // this object.
    vterm_screen_reset(screen_, 1);
}

// The screen belongs to the VTerm and is freed with it.
TerminalEmulator::~TerminalEmulator() { vterm_free(vterm_); }

// An escape sequence may be split between two calls, since libvterm keeps its parsing state from
// one to the next.
void TerminalEmulator::feed(std::string_view bytes) {
    vterm_input_write(vterm_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
}

namespace {
VTermScreenCell cellAt(VTermScreen* screen, int row, int column) {
    // Zeroed first, because libvterm leaves the cell untouched for a position off the screen; it
    // then reads as a blank in the default colours.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
}
}  // namespace

char32_t TerminalEmulator::glyph(int row, int column) const {
    const VTermScreenCell cell = cellAt(screen_, row, column);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

int TerminalEmulator::foreground(int row, int column) const {
    return pcColor(cellAt(screen_, row, column).fg);
}

int TerminalEmulator::background(int row, int column) const {
    return pcColor(cellAt(screen_, row, column).bg);
}

bool TerminalEmulator::blinking(int row, int column) const {
    return cellAt(screen_, row, column).attrs.blink != 0;
}

EmulatedCursor TerminalEmulator::cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return {position.row + 1, position.col + 1, cursorVisible_, cursorShape_};
}

void TerminalEmulator::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vterm_, rows, columns);
}

// Gives columns_ characters, trailing blanks included; the string has more bytes than that when a
// glyph is not ASCII.
std::string TerminalEmulator::rowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) text += utf8(glyph(row, column));
    return text;
}

std::vector<std::string> TerminalEmulator::textRows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= rows_; ++row) rows.push_back(rowText(row));
    return rows;
}

std::vector<std::string> TerminalEmulator::colorRows(int (TerminalEmulator::*color)(int, int)
                                                         const) const {
    std::vector<std::string> rows;
    for (int row = 1; row <= rows_; ++row) {
        std::string line;
        for (int column = 1; column <= columns_; ++column)
            line += hexDigit((this->*color)(row, column));
        rows.push_back(line);
    }
    return rows;
}

std::vector<std::string> TerminalEmulator::foregroundRows() const {
    return colorRows(&TerminalEmulator::foreground);
}

std::vector<std::string> TerminalEmulator::visibleForegroundRows() const {
    std::vector<std::string> rows = foregroundRows();
    for (int row = 1; row <= rows_; ++row) {
        for (int column = 1; column <= columns_; ++column) {
            // Indexing by column works here because a colour row has exactly one byte per cell,
            // unlike rowText().
            if (glyph(row, column) == U' ')
                rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = ' ';
        }
    }
    return rows;
}

std::vector<std::string> TerminalEmulator::backgroundRows() const {
    return colorRows(&TerminalEmulator::background);
}

std::string TerminalEmulator::dump() const {
    std::string out;
    for (int row = 1; row <= rows_; ++row) {
        if (row < 10) out += ' ';
        out.append(std::to_string(row)).append("|").append(rowText(row)).append("|\n");
    }
    const EmulatedCursor at = cursor();
    out += "cursor " + std::to_string(at.row) + "," + std::to_string(at.column) +
           (at.visible ? " visible" : " hidden") + "\n";
    return out;
}

}  // namespace harness
