// The control sequences the renderer sends to one terminal, taken from that
// terminal's description. The renderer knows nothing of where they come from;
// an empty sequence is one the terminal does not have, and is not sent.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "screen/screen_model.h"

namespace console {

struct TerminalControls {
    using Motion = std::function<std::string(int)>;

    // Moves the cursor to a terminal row and column, counted from 1.
    std::function<std::string(int row, int column)> moveCursor = [](int, int) {
        return std::string();
    };
    // Shorter motions, where the terminal has them: by a count of cells left,
    // right, up or down; to a column or a row of the cursor's own (counted from 1).
    Motion left = [](int) { return std::string(); };
    Motion right = left;
    Motion up = left;
    Motion down = left;
    Motion toColumn = left;
    Motion toRow = left;
    std::string leftOne;         // one cell left
    std::string carriageReturn;  // to column 1
    std::string lineFeed;        // one row down, never at the bottom row
    // The whole terminal blank in its own colours, the cursor at the top left.
    std::string eraseTerminal;
    // From the cursor to the end of its line, in the colours in effect.
    std::string eraseToLineEnd;
    // Whether an erase takes the background colour in effect (bce); else it
    // leaves cells in the terminal's own colours.
    bool eraseTakesBackground = false;
    // Colours and every attribute back to the terminal's own.
    std::string resetAttributes;
    // The foreground of a cell (PC colours 0 to 15), its background (0 to 7),
    // and blinking, each sent alone.
    std::array<std::string, 16> foreground;
    std::array<std::string, 8> background;
    std::string blink;
    // Where bright foregrounds are bold (a terminal of fewer than 16 colours):
    // only a reset turns bold off again.
    bool brightIsBold = false;

    std::string hideCursor;
    std::string showCursor;
    // Whether showing the cursor also gives it the terminal's usual shape.
    bool showingResetsShape = false;
    // Each shape, sent while the cursor is shown; for Normal, the usual shape.
    std::array<std::string, 3> cursorShape;

    // Line wrap off while the tool runs, so that a character in the last column
    // never scrolls, and on again at the end.
    std::string wrapOff;
    std::string wrapOn;
    // Where wrap cannot be turned off: a character in the last column may move
    // the cursor to the next row, and one in the bottom right corner may scroll.
    bool lastColumnWraps = false;
    bool lastCellScrolls = false;
};

}  // namespace console
