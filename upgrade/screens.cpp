/*
 * Draws a screen's fixed parts through the one shared console: its text, a double-line frame and,
 * where the layout asks for it, the emblem. The foreground is console state, so the order in
 * drawScreen matters: the emblem is drawn highlighted and then puts back the configured foreground
 * for the text, and only after the text is the highlight set again for the frame. drawFrame sets
 * no colour itself and takes whatever is in force.
 */
#include "upgrade/screens.h"

#include <array>
#include <string>

#include "console/tool.h"
#include "upgrade/settings.h"

namespace upgrade {
namespace {

// Code page 437 box-drawing codes.
constexpr char DoubleTopLeft = char(201);
constexpr char DoubleTopRight = char(187);
constexpr char DoubleBottomLeft = char(200);
constexpr char DoubleBottomRight = char(188);
constexpr char DoubleVertical = char(186);
constexpr char DoubleHorizontal = char(205);

struct EmblemRow {
    int row;
    int firstColumn;
    std::string_view codes;  // each box or shade character, and each run of blanks, is one write
};

// A bottle (columns 4 to 7) beside a stemmed glass (columns 10 to 12).
constexpr std::array<EmblemRow, 6> Emblem = {{
    {5, 5, "\xDA\xBF"},
    {6, 4, "\xDA\xD9\xC0\xBF"},
    {7, 4, "\xB3\xCD\xCD\xB3"},
    {8, 4, "\xB3  \xB3  \xC0\xD2\xD9"},
    {9, 4, "\xB3\xB2\xB2\xB3   \xBA"},
    {10, 4, "\xC0\xC4\xC4\xD9  \xCD\xCA\xCD"},
}};

// The row's writes: every character alone, except runs of blanks, which go as one.
void drawEmblemRow(const EmblemRow& row) {
    console::TextConsole& screen = console::textConsole();
    screen.moveCursor(row.row, row.firstColumn);
    std::size_t at = 0;
    while (at < row.codes.size()) {
        std::size_t length = 1;
        // Row 8 goes out as seven writes: a side, two blanks, a side, two blanks, then the three
        // codes of the glass. A row must not end in a blank: the search would give npos, `at`
        // would miss the row's size, and the last piece would not go through writeLine.
        if (row.codes[at] == ' ') length = row.codes.find_first_not_of(' ', at) - at;
        const std::string_view piece = row.codes.substr(at, length);
        at += length;
        if (at == row.codes.size()) {
            screen.writeLine(piece);
        } else {
            screen.writeText(piece);
        }
    }
}

}  // namespace

void drawFrame(const FrameBox& box) {
    console::TextConsole& screen = console::textConsole();
    auto corner = [&](int row, int column, char code) {
        screen.moveCursor(row, column);
        screen.writeLine(std::string(1, code));
    };
    corner(box.top, box.left, DoubleTopLeft);
    corner(box.top, box.right, DoubleTopRight);
    corner(box.bottom, box.left, DoubleBottomLeft);
    corner(box.bottom, box.right, DoubleBottomRight);
    // The corners are done already: top 1 and bottom 5 leave rows 2 to 4, and adjoining rows leave
    // none.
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
    screen.writeText(edge);
}

void drawEmblem() {
    console::TextConsole& screen = console::textConsole();
    screen.setColors(highlightForeground);
    for (const EmblemRow& row : Emblem) drawEmblemRow(row);
    screen.setColors(colorSettings.foreground);
}

void drawScreen(const ScreenLayout& layout) {
    console::TextConsole& screen = console::textConsole();
    if (layout.emblem) drawEmblem();
    screen.moveCursor(layout.textRow, layout.textColumn);
    screen.writeLine(layout.text);
    // Still in force on return: a caller that wants another colour must set it.
    screen.setColors(highlightForeground);
    drawFrame(layout.frame);
}

}  // namespace upgrade
