#include "screen/renderer.h"

#include <algorithm>

namespace console {
namespace {

// Besides the terminal's own sequences: CAN, which abandons any sequence a
// signal cut short.
constexpr std::string_view Cancel = "\x18";

}  // namespace

std::string handBackSequence(const TerminalTraits& traits, bool cursorShapeChanged) {
    const TerminalControls& controls = traits.controls;
    std::string out(Cancel);
    out += controls.resetAttributes;
    out += controls.wrapOn;
    if (cursorShapeChanged) out += controls.cursorShape[std::size_t(CursorShape::Normal)];
    out += controls.showCursor;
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
    shapeShown_ = CursorShape::Normal;  // the hand-back before a stop put it back
}

int TerminalRenderer::terminalRowOf(int row) const {
    if (traits_.rows >= ScreenRows) return row;
    if (row == ScreenRows) return traits_.rows;
    const int shownAt = row - viewTop_ + 1;
    return shownAt >= 1 && shownAt < traits_.rows ? shownAt : 0;
}

// So that a report's "Hit any key" on row 24 is seen on 24 rows, say.
int TerminalRenderer::viewTopFor(const Cursor& cursor) const {
    const int rowsAbove = traits_.rows - 1;  // for rows 1 to 24
    if (traits_.rows >= ScreenRows || rowsAbove < 1 || !cursor.visible) return 1;
    if (cursor.row > LastScrollingRow) return 1;
    return std::max(1, cursor.row - rowsAbove + 1);
}

void TerminalRenderer::moveTo(int row, int column, std::string& out) {
    if (row == terminalRow_ && column == terminalColumn_) return;
    out += traits_.controls.moveCursor(row, column);
    terminalRow_ = row;
    terminalColumn_ = column;
}

void TerminalRenderer::setAttributes(const Cell& cell, std::string& out) {
    if (attributesKnown_ && attributes_.foreground == cell.foreground &&
        attributes_.background == cell.background) {
        return;
    }
    const TerminalControls& controls = traits_.controls;
    out += controls.resetAttributes;
    out += controls.foreground[cell.foreground & 15u];
    out += controls.background[cell.background & 7u];
    if (cell.foreground & 16) out += controls.blink;
    attributes_ = cell;
    attributesKnown_ = true;
}

void TerminalRenderer::render(const ScreenModel& model, std::string& out) {
    const TerminalControls& controls = traits_.controls;
    if (!started_) {
        out += controls.wrapOff;
        started_ = true;
    }
    if (model.clearCount() != clearsSeen_) {
        clearsSeen_ = model.clearCount();
        clearTerminal_ = true;
        shownValid_ = false;
    }
    if (clearTerminal_) {
        out += controls.resetAttributes;
        out += controls.eraseTerminal;
        attributesKnown_ = false;
        clearTerminal_ = false;
        if (!controls.eraseTerminal.empty()) {
            terminalRow_ = 1;
            terminalColumn_ = 1;
        }
    }
    const int viewTop = viewTopFor(model.cursor());
    if (viewTop != viewTop_) {
        viewTop_ = viewTop;
        shownValid_ = false;  // every terminal row shows another row now
    }
    const int columns = std::min(traits_.columns, ScreenColumns);
    for (int row = 1; row <= ScreenRows; ++row) {
        const int terminalRow = terminalRowOf(row);
        if (terminalRow == 0) continue;
        for (int column = 1; column <= columns; ++column) {
            const Cell& wanted = model.cell(row, column);
            Cell& shown = shown_[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
            if (shownValid_ && shown == wanted) continue;
            shown = wanted;
            const bool lastColumn = column >= traits_.columns;
            if (lastColumn && terminalRow == traits_.rows && controls.lastCellScrolls) continue;
            moveTo(terminalRow, column, out);
            setAttributes(wanted, out);
            out += glyphBytes(wanted.code, traits_.encoding);
            // In the terminal's last column the cursor stays put when wrap is off;
            // where it is on, the next move is made from scratch.
            if (!lastColumn) {
                ++terminalColumn_;
            } else if (controls.lastColumnWraps) {
                terminalRow_ = 0;
            }
        }
    }
    shownValid_ = true;

    // A cursor on a clipped row stands on the last row above them.
    const Cursor& cursor = model.cursor();
    const int cursorRow = terminalRowOf(cursor.row);
    moveTo(cursorRow != 0 ? cursorRow : std::max(traits_.rows - 1, 1),
           std::min(cursor.column, std::max(columns, 1)), out);
    // Shown first, then shaped: showing may reset the shape, and on some
    // terminals shaping shows the cursor.
    if (!cursor.visible) {
        if (!cursorKnown_ || cursorVisible_) out += controls.hideCursor;
    } else {
        if (!cursorKnown_ || !cursorVisible_) {
            out += controls.showCursor;
            if (controls.showingResetsShape) shapeShown_ = CursorShape::Normal;
        }
        if (shapeShown_ != cursor.shape) {
            out += controls.cursorShape[static_cast<std::size_t>(cursor.shape)];
            shapeShown_ = cursor.shape;
        }
    }
    cursorVisible_ = cursor.visible;
    cursorKnown_ = true;
}

void TerminalRenderer::leave(const ScreenModel& model, std::string& out) {
    int lastText = 0;  // a terminal row
    for (int row = 1; row <= ScreenRows; ++row) {
        const int terminalRow = terminalRowOf(row);
        if (terminalRow == 0) continue;
        for (int column = 1; column <= std::min(traits_.columns, ScreenColumns); ++column) {
            if (model.cell(row, column).code != ' ' && model.cell(row, column).code != 0) {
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
    out += traits_.controls.resetAttributes;
    attributesKnown_ = false;
    if (lastText < traits_.rows) {
        moveTo(lastText + 1, 1, out);
    } else {
        moveTo(lastText, 1, out);
        out += "\r\n";  // on the terminal's last row: a new line scrolls
        terminalRow_ = 0;
    }
    out += traits_.controls.eraseToLineEnd;
}

}  // namespace console
