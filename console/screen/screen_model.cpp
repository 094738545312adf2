/*
 * Keeps a character screen as an array of coloured cells and a cursor whose row and column count
 * from 1. Text runs from writeText through writeRunningOn to putCharacter, which fills one cell at
 * a time. Filling the last column only sets pastRowEnd; the move to the next row, with its
 * scrolling, waits until another character arrives, so a full last row stays in place until then.
 */
#include "screen/screen_model.h"

#include <algorithm>

namespace console {

Cell ScreenModel::blank() const {
    return {' ', static_cast<std::uint8_t>(colors_.foreground),
            static_cast<std::uint8_t>(colors_.background)};
}

bool ScreenModel::holdsNoText() const {
    for (const Cell& cell : cells_) {
        if (cell.code != ' ' && cell.code != 0) return false;
    }
    return true;
}

void ScreenModel::clear() {
    clearedTo_ = blank();
    cells_.fill(clearedTo_);
    ++clearCount_;
    cursor_.row = 1;
    cursor_.column = 1;
    cursor_.pastRowEnd = false;
}

void ScreenModel::setColors(std::optional<int> foreground, std::optional<int> background,
                            std::optional<int> border) {
    colors_.foreground = foreground.value_or(colors_.foreground);
    colors_.background = background.value_or(colors_.background);
    colors_.border = border.value_or(colors_.border);
}

void ScreenModel::moveCursor(std::optional<int> row, std::optional<int> column,
                             std::optional<bool> visible) {
    if (row || column) {
        cursor_.row = std::clamp(row.value_or(cursor_.row), 1, ScreenRows);
        cursor_.column = std::clamp(column.value_or(cursor_.column), 1, ScreenColumns);
        cursor_.pastRowEnd = false;
    }
    cursor_.visible = visible.value_or(cursor_.visible);
}

void ScreenModel::writeText(std::string_view text) {
    // A pending row end leaves a room of 0, so any text but an empty one starts a new row. With
    // the cursor four columns before the last, the room is 5: five characters stay, six go to the
    // next row. At column 1 a new row would gain nothing, so longer text runs on.
    const int column = cursor_.pastRowEnd ? ScreenColumns + 1 : cursor_.column;
    const int room = ScreenColumns - column + 1;
    if (static_cast<int>(text.size()) > room && column != 1) lineEnd();
    writeRunningOn(text);
}

void ScreenModel::writeRunningOn(std::string_view text) {
    for (char c : text) putCharacter(static_cast<std::uint8_t>(c));
}

void ScreenModel::putCharacter(std::uint8_t code) {
    if (cursor_.pastRowEnd) lineEnd();
    Cell& target = cells_[index(cursor_.row, cursor_.column)];
    target = blank();
    target.code = code;
    if (cursor_.column == ScreenColumns) {
        cursor_.pastRowEnd = true;
    } else {
        ++cursor_.column;
    }
}

void ScreenModel::lineEnd() {
    cursor_.pastRowEnd = false;
    cursor_.column = 1;
    // The comparison also catches a cursor that moveCursor set below LastScrollingRow: it scrolls
    // the rows above and returns to LastScrollingRow.
    if (cursor_.row >= LastScrollingRow) {
        scrollUp();
        cursor_.row = LastScrollingRow;
    } else {
        ++cursor_.row;
    }
}

void ScreenModel::scrollUp() {
    auto rowStart = [this](int row) { return cells_.begin() + (row - 1) * ScreenColumns; };
    // The ranges overlap; a forward copy is right because the destination lies before the source.
    std::copy(rowStart(2), rowStart(LastScrollingRow + 1), rowStart(1));
    std::fill(rowStart(LastScrollingRow), rowStart(LastScrollingRow + 1), blank());
}

}  // namespace console
