/*
 * Draws the upgrader's screens on the screen model by moving the cursor and writing code page 437
 * characters. drawScreen puts down the emblem if the layout has one, then the text, then the
 * frame, and each step relies on the colour and cursor left by the one before.
 */
#include "upgrader/screens.h"

#include <algorithm>
#include <array>
#include <string>

#include "upgrader/settings.h"

namespace upgrader {
namespace {

// Code page 437 box-drawing codes.
constexpr char DoubleTopLeft = char(201);
constexpr char DoubleTopRight = char(187);
constexpr char DoubleBottomLeft = char(200);
constexpr char DoubleBottomRight = char(188);
constexpr char DoubleVertical = char(186);
constexpr char DoubleHorizontal = char(205);

// The first code lands on firstColumn and blanks count as cells: in row 8, six codes from column 4
// put the glass at column 10.
struct EmblemRow {
    int row;
    int firstColumn;
    std::string_view codes;
};

// A bottle (columns 4 to 7) beside a stemmed glass (columns 10 to 12). Each row
// is written whole, with a line end: its blanks clear the cells under them.
constexpr std::array<EmblemRow, 6> Emblem = {{
    {5, 5, "\xDA\xBF"},
    {6, 4, "\xDA\xD9\xC0\xBF"},
    {7, 4, "\xB3\xCD\xCD\xB3"},
    {8, 4, "\xB3  \xB3  \xC0\xD2\xD9"},
    {9, 4, "\xB3\xB2\xB2\xB3   \xBA"},
    {10, 4, "\xC0\xC4\xC4\xD9  \xCD\xCA\xCD"},
}};

}  // namespace

void drawFrame(console::ScreenModel& screen, const FrameBox& box) {
    auto corner = [&](int row, int column, char code) {
        screen.moveCursor(row, column);
        screen.writeLine(std::string(1, code));
    };
    corner(box.top, box.left, DoubleTopLeft);
    corner(box.top, box.right, DoubleTopRight);
    corner(box.bottom, box.left, DoubleBottomLeft);
    corner(box.bottom, box.right, DoubleBottomRight);
    // The corners' own rows are left out: a box from 13 to 17 gets sides on 14, 15 and 16.
    for (int row = box.top + 1; row <= box.bottom - 1; ++row) {
        corner(row, box.left, DoubleVertical);
        corner(row, box.right, DoubleVertical);
    }
    // A box without room between its sides has empty edges.
    const std::string edge(static_cast<std::size_t>(std::max(box.right - box.left - 1, 0)),
                           DoubleHorizontal);
    screen.moveCursor(box.top, box.left + 1);
    screen.writeLine(edge);
    screen.moveCursor(box.bottom, box.left + 1);
    // Written last and without a line end, so the cursor stays on the bottom right corner: columns
    // 10 and 67 give 56 codes from column 11, ending at 67.
    screen.writeText(edge);
}

void drawEmblem(console::ScreenModel& screen) {
    screen.setColors(highlightForeground);
    for (const EmblemRow& row : Emblem) {
        screen.moveCursor(row.row, row.firstColumn);
        screen.writeLine(row.codes);
    }
    screen.setColors(colorSettings.foreground);
}

void drawScreen(console::ScreenModel& screen, const ScreenLayout& layout) {
    if (layout.emblem) drawEmblem(screen);
    screen.moveCursor(layout.textRow, layout.textColumn);
    screen.writeLine(layout.text);
    // Set after the text, which keeps the text colour drawEmblem restored or, without an emblem,
    // the caller's.
    screen.setColors(highlightForeground);
    drawFrame(screen, layout.frame);
}

}  // namespace upgrader
