#include "screen/renderer.h"

#include <algorithm>

namespace console {
namespace {

// The control sequences the console sends, all of them:
//   CSI row ; column H        move the cursor (CUP)
//   CSI 0 ; fg ; bg [; 5] m   set colours: 30-37 or 90-97 foreground, 40-47 background,
//                             5 blinking (SGR); CSI 0 m resets them
//   CSI 2 J                   erase the whole terminal, beyond the 25 by 80 screen too (ED)
//   CSI ? 25 h / CSI ? 25 l   show / hide the cursor (DECTCEM)
//   CSI ? 7 l / CSI ? 7 h     line wrap off while the tool runs / on again (DECAWM); with
//                             it off, a character in the last column never scrolls
//   CSI n SP q                cursor shape: 0 usual, 4 underline, 2 block (DECSCUSR)
//   CSI ? n c                 the Linux console's cursor shape: 0 usual, 2 underline,
//                             4 lower half
//   CSI 2 K                   erase the cursor's line (EL), where the shell goes on
//   CAN                       abandons any sequence a signal cut short
constexpr std::string_view ResetAttributes = "\x1b[0m";
constexpr std::string_view EraseTerminal = "\x1b[2J";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view WrapOff = "\x1b[?7l";
constexpr std::string_view WrapOn = "\x1b[?7h";
constexpr std::string_view Cancel = "\x18";
constexpr std::string_view EraseLine = "\x1b[2K";  // EL 2, in the colours in effect

// PC colour numbers run blue, green, cyan, red...; the terminal's run red, green, yellow, blue...
constexpr int TerminalColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendNumber(std::string& out, int value) { out += std::to_string(value); }

std::string_view shapeSequence(CursorShape shape, bool linuxConsole) {
    if (linuxConsole) {
        switch (shape) {
            case CursorShape::Underline: return "\x1b[?2c";
            case CursorShape::HalfBlock: return "\x1b[?4c";
            case CursorShape::Normal: break;
        }
        return "\x1b[?0c";
    }
    switch (shape) {
        case CursorShape::Underline: return "\x1b[4 q";
        case CursorShape::HalfBlock: return "\x1b[2 q";  // terminals have no half block
        case CursorShape::Normal: break;
    }
    return "\x1b[0 q";
}

}  // namespace

std::string handBackSequence(const TerminalTraits& traits, bool cursorShapeChanged) {
    std::string out(Cancel);
    out += ResetAttributes;
    out += WrapOn;
    if (cursorShapeChanged) out += shapeSequence(CursorShape::Normal, traits.linuxConsole);
    out += ShowCursor;
    return out;
}

void TerminalRenderer::repaintAll(int rows, int columns) {
    traits_.rows = rows;
    traits_.columns = columns;
    shownValid_ = false;
    clearTerminal_ = true;
    terminalRow_ = 0;
    attributesKnown_ = false;
    cursorKnown_ = false;
}

int TerminalRenderer::terminalRowOf(int row) const {
    if (traits_.rows >= ScreenRows) return row;
    if (row == ScreenRows) return traits_.rows;
    return row < traits_.rows ? row : 0;
}

void TerminalRenderer::moveTo(int row, int column, std::string& out) {
    if (row == terminalRow_ && column == terminalColumn_) return;
    out += "\x1b[";
    appendNumber(out, row);
    out += ';';
    appendNumber(out, column);
    out += 'H';
    terminalRow_ = row;
    terminalColumn_ = column;
}

void TerminalRenderer::setAttributes(const Cell& cell, std::string& out) {
    if (attributesKnown_ && attributes_.foreground == cell.foreground &&
        attributes_.background == cell.background) {
        return;
    }
    const int foreground = cell.foreground & 15;
    out += "\x1b[0;";
    appendNumber(out, (foreground & 8 ? 90 : 30) + TerminalColor[foreground & 7]);
    out += ';';
    appendNumber(out, 40 + TerminalColor[cell.background & 7]);
    if (cell.foreground & 16) out += ";5";
    out += 'm';
    attributes_ = cell;
    attributesKnown_ = true;
}

void TerminalRenderer::render(const ScreenModel& model, std::string& out) {
    if (!started_) {
        out += WrapOff;
        started_ = true;
    }
    if (model.clearCount() != clearsSeen_) {
        clearsSeen_ = model.clearCount();
        clearTerminal_ = true;
        shownValid_ = false;
    }
    if (clearTerminal_) {
        out += ResetAttributes;
        out += EraseTerminal;
        attributesKnown_ = false;
        clearTerminal_ = false;
    }
    const int columns = std::min(traits_.columns, ScreenColumns);
    for (int row = 1; row <= ScreenRows; ++row) {
        const int terminalRow = terminalRowOf(row);
        if (terminalRow == 0) continue;
        for (int column = 1; column <= columns; ++column) {
            const Cell& wanted = model.cell(row, column);
            Cell& shown = shown_[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
            if (shownValid_ && shown == wanted) continue;
            moveTo(terminalRow, column, out);
            setAttributes(wanted, out);
            out += glyphBytes(wanted.code, traits_.encoding);
            shown = wanted;
            // In the terminal's last column the cursor stays put (wrap is off).
            if (column < traits_.columns) ++terminalColumn_;
        }
    }
    shownValid_ = true;

    // A cursor on a clipped row stands on the last row above them.
    const Cursor& cursor = model.cursor();
    const int cursorRow = terminalRowOf(cursor.row);
    moveTo(cursorRow != 0 ? cursorRow : std::max(traits_.rows - 1, 1),
           std::min(cursor.column, std::max(columns, 1)), out);
    if (!cursorKnown_ || cursorShape_ != cursor.shape) {
        if (cursorKnown_ || cursor.shape != CursorShape::Normal) {
            out += shapeSequence(cursor.shape, traits_.linuxConsole);
        }
        cursorShape_ = cursor.shape;
    }
    if (!cursorKnown_ || cursorVisible_ != cursor.visible) {
        out += cursor.visible ? ShowCursor : HideCursor;
        cursorVisible_ = cursor.visible;
    }
    cursorKnown_ = true;
}

void TerminalRenderer::leave(const ScreenModel& model, std::string& out) {
    int lastText = 0;  // a terminal row
    for (int row = 1; row <= ScreenRows; ++row) {
        const int terminalRow = terminalRowOf(row);
        for (int column = 1; column <= std::min(traits_.columns, ScreenColumns); ++column) {
            if (terminalRow != 0 && model.cell(row, column).code != ' ' &&
                model.cell(row, column).code != 0) {
                lastText = std::max(lastText, terminalRow);
                break;
            }
        }
    }
    // A blank screen stays as the tool cleared it, the cursor at the top left.
    if (lastText == 0) {
        moveTo(1, 1, out);
        return;
    }
    out += ResetAttributes;
    attributesKnown_ = false;
    if (lastText < traits_.rows) {
        moveTo(lastText + 1, 1, out);
    } else {
        moveTo(lastText, 1, out);
        out += "\r\n";  // on the terminal's last row: a new line scrolls
        terminalRow_ = 0;
    }
    out += EraseLine;
}

}  // namespace console
