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
    // Moves the cursor to a terminal row and column, counted from 1.
    std::function<std::string(int row, int column)> moveCursor = [](int, int) {
        return std::string();
    };
    // The whole terminal blank in its own colours, the cursor at the top left.
    std::string eraseTerminal;
    // From the cursor to the end of its line, in the colours in effect.
    std::string eraseToLineEnd;
    // Colours and every attribute back to the terminal's own.
    std::string resetAttributes;
    // Sent after a reset: the foreground of a cell (PC colours 0 to 15), its
    // background (0 to 7), and blinking.
    std::array<std::string, 16> foreground;
    std::array<std::string, 8> background;
    std::string blink;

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
