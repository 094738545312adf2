// The 25 by 80 text screen as the tools see it. This model is the truth about the
// screen: the renderer only ever copies it to a terminal, and it knows nothing of
// terminals or escape sequences.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace console {

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;
// Rows 1 to 24 scroll; row 25 never does.
inline constexpr int LastScrollingRow = 24;

struct Cell {
    std::uint8_t code = ' ';
    std::uint8_t foreground = 7;  // 0-15, 16-31 blinking
    std::uint8_t background = 0;  // 0-15; 8-15 show as 0-7
    bool operator==(const Cell&) const = default;
};

enum class CursorShape : std::uint8_t { Normal, Underline, HalfBlock };

struct Cursor {
    int row = 1;
    int column = 1;
    // After a character in column 80 the cursor stands past the row's end; the
    // next character written does a line end first.
    bool pastRowEnd = false;
    bool visible = false;
    CursorShape shape = CursorShape::Normal;
    bool operator==(const Cursor&) const = default;
};

struct Colors {
    int foreground = 7;
    int background = 0;
    int border = 0;
};

class ScreenModel {
public:
    void clear();
    void setColors(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                   std::optional<int> border = std::nullopt);
    void moveCursor(std::optional<int> row, std::optional<int> column,
                    std::optional<bool> visible = std::nullopt);
    void setCursorShape(CursorShape shape) { cursor_.shape = shape; }
    void writeText(std::string_view text);
    // The text right at the cursor, running on across the row's end as single
    // characters do: a text that does not fit the row does not start a new one.
    void writeRunningOn(std::string_view text);
    void lineEnd();
    void writeLine(std::string_view text) {
        writeText(text);
        lineEnd();
    }

    const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
    const Cursor& cursor() const { return cursor_; }
    const Colors& colors() const { return colors_; }
    // Counts the clears, so that a renderer can clear the whole terminal too.
    std::uint64_t clearCount() const { return clearCount_; }
    // The blank the last clear filled every cell with.
    const Cell& clearedTo() const { return clearedTo_; }
    // Whether no cell holds text (blanks and zero bytes are none).
    bool holdsNoText() const;

private:
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * ScreenColumns + (column - 1));
    }
    Cell blank() const;
    void putCharacter(std::uint8_t code);
    void scrollUp();

    std::array<Cell, ScreenRows * ScreenColumns> cells_{};
    Cursor cursor_;
    Colors colors_;
    std::uint64_t clearCount_ = 0;
    Cell clearedTo_;
};

}  // namespace console
