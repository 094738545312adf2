#include "screen/renderer.h"

#include <algorithm>
#include <optional>

namespace console {
namespace {

// Besides the terminal's own sequences: CAN, which abandons any sequence a
// signal cut short.
constexpr std::string_view Cancel = "\x18";

// On a terminal too small for the screen, in its middle, cut to its width.
constexpr std::string_view TooSmallNotice =
    "Please make the terminal at least 80 columns by 24 rows";
// Where the notice cannot be shown between its words, the size alone.
constexpr std::string_view NeededSize = "80x24";

// The notice in lines no wider than `columns`, broken between words, and no
// more of them than `rows`; else the size alone, cut to the columns there are.
std::vector<std::string_view> noticeLines(int columns, int rows) {
    const auto width = static_cast<std::size_t>(std::max(columns, 0));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < TooSmallNotice.size()) {
        std::size_t end = std::min(start + width, TooSmallNotice.size());
        if (end < TooSmallNotice.size()) {
            const std::size_t blank = TooSmallNotice.rfind(' ', end);
            end = blank == std::string_view::npos || blank <= start ? 0 : blank;
        }
        if (end == 0) break;  // a word wider than the terminal
        lines.push_back(TooSmallNotice.substr(start, end - start));
        start = end + (end < TooSmallNotice.size() ? 1 : 0);
    }
    if (start < TooSmallNotice.size() || lines.size() > static_cast<std::size_t>(std::max(rows, 1)))
        return {NeededSize.substr(0, width)};
    return lines;
}

// A cell whose content on the terminal is not known (or is in the terminal's
// own colours, which are no PC colour): never equal to a cell of the model.
constexpr Cell Unknown{0, 0xFF, 0xFF};

// Whether two cells are blanks a person cannot tell apart: on the same
// background (a blank shows no foreground, bold or blinking).
bool sameBlank(const Cell& shown, const Cell& wanted) {
    const auto blank = [](const Cell& cell) { return cell.code == ' ' || cell.code == 0; };
    return !(shown == Unknown) && blank(shown) && blank(wanted) &&
           (shown.background & 7) == (wanted.background & 7);
}

// The shorter of two ways, where the second is one.
void keepShorter(std::optional<std::string>& best, std::optional<std::string> way) {
    if (way && (!best || way->size() < best->size())) best = std::move(way);
}

std::optional<std::string> ifAny(std::string way) {
    if (way.empty()) return std::nullopt;
    return way;
}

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

TerminalRenderer::TerminalRenderer(TerminalTraits traits) : traits_(std::move(traits)) {
    shown_.fill(Unknown);
}

void TerminalRenderer::repaintAll(int rows, int columns) {
    traits_.rows = rows;
    traits_.columns = columns;
    noticeShown_ = false;
    shown_.fill(Unknown);
    clearTerminal_ = true;
    terminalRow_ = 0;
    attributes_ = {};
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

// The whole terminal blank as the model's last clear left it: erased in the
// clear's colours where the erase takes the background in effect (or where the
// terminal shows no colours at all). Elsewhere an erase would take the
// terminal's own colours: where every cell on the terminal is known, nothing is
// erased and only the cells that are not already the clear's blank are written
// over, as curses does; else it is erased in its own colours, so that every
// cell is written afterwards.
void TerminalRenderer::erase(const ScreenModel& model, std::string& out) {
    const TerminalControls& controls = traits_.controls;
    const bool showsColours = !controls.background[0].empty();
    if ((controls.eraseTakesBackground || !showsColours) && !controls.eraseTerminal.empty()) {
        setAttributes(model.clearedTo(), out);
        out += controls.eraseTerminal;
        shown_.fill(model.clearedTo());
    } else if (std::find(shown_.begin(), shown_.end(), Unknown) == shown_.end()) {
        blankOverChanged_ = true;
        return;
    } else {
        resetAttributes(out);
        out += controls.eraseTerminal;
        shown_.fill(Unknown);
    }
    terminalRow_ = controls.eraseTerminal.empty() ? 0 : 1;
    terminalColumn_ = 1;
}

void TerminalRenderer::resetAttributes(std::string& out) {
    out += traits_.controls.resetAttributes;
    attributes_ = AfterReset;
}

TerminalRenderer::Attributes TerminalRenderer::attributesOf(const Cell& cell) const {
    const int foreground = cell.foreground & 15;
    return {true, foreground, cell.background & 7,
            traits_.controls.brightIsBold && (foreground & 8) != 0, (cell.foreground & 16) != 0};
}

// Whether a glyph written now would leave exactly this cell.
bool TerminalRenderer::writesAs(const Cell& cell) const {
    return attributes_ == attributesOf(cell);
}

// Sends only what changes; a reset only where bold or blinking must go off.
void TerminalRenderer::setAttributes(const Cell& cell, std::string& out) {
    const TerminalControls& controls = traits_.controls;
    const Attributes wanted = attributesOf(cell);
    if (!attributes_.known || (attributes_.bold && !wanted.bold) ||
        (attributes_.blink && !wanted.blink)) {
        resetAttributes(out);
    }
    if (attributes_.foreground != wanted.foreground) {
        out += controls.foreground[static_cast<std::size_t>(wanted.foreground)];
        attributes_.foreground = wanted.foreground;
        attributes_.bold = wanted.bold;
    }
    if (attributes_.background != wanted.background) {
        out += controls.background[static_cast<std::size_t>(wanted.background)];
        attributes_.background = wanted.background;
    }
    if (wanted.blink && !attributes_.blink) {
        out += controls.blink;
        attributes_.blink = true;
    }
}

// The cells of screen row `screenRow` from column `from` to before `to`,
// written again as they stand, where the terminal shows them as the model has
// them and in the colours in effect.
std::string TerminalRenderer::rewriteOf(int screenRow, int from, int to) const {
    if (screenRow == 0) return {};
    std::string cells;
    for (int column = from; column < to; ++column) {
        const Cell& shown = shownAt(screenRow, column);
        if (shown == Unknown || !writesAs(shown)) return {};
        cells += glyphBytes(shown.code, traits_.encoding);
    }
    return cells;
}

// From column `from` to column `to` along terminal row `row` (showing screen row
// `screenRow`, or 0), the shortest way.
std::string TerminalRenderer::alongRow(int row, int screenRow, int from, int to) const {
    const TerminalControls& controls = traits_.controls;
    if (from == to) return {};
    std::optional<std::string> best = ifAny(controls.toColumn(to));
    if (to < from) {
        const int count = from - to;
        if (!controls.leftOne.empty()) {
            std::string steps;
            for (int n = 0; n < count; ++n) steps += controls.leftOne;
            keepShorter(best, steps);
        }
        keepShorter(best, ifAny(controls.left(count)));
        if (!controls.carriageReturn.empty())
            keepShorter(best, controls.carriageReturn + alongRow(row, screenRow, 1, to));
    } else {
        keepShorter(best, ifAny(controls.right(to - from)));
        keepShorter(best, ifAny(rewriteOf(screenRow, from, to)));
    }
    return best ? *best : controls.moveCursor(row, to);
}

// To terminal row `row` (showing screen row `screenRow`, or 0 where that does
// not matter), the shortest way from where the cursor is.
void TerminalRenderer::moveTo(int row, int screenRow, int column, std::string& out) {
    if (row == terminalRow_ && column == terminalColumn_) return;
    const TerminalControls& controls = traits_.controls;
    std::optional<std::string> best = ifAny(controls.moveCursor(row, column));
    if (terminalRow_ == row) {
        keepShorter(best, alongRow(row, screenRow, terminalColumn_, column));
    } else if (terminalRow_ != 0) {
        const int down = row - terminalRow_;
        const std::string across = alongRow(row, screenRow, terminalColumn_, column);
        for (const std::string& vertical :
             {down > 0 ? controls.down(down) : controls.up(-down), controls.toRow(row)}) {
            if (!vertical.empty()) keepShorter(best, vertical + across);
        }
        if (down == 1 && !controls.carriageReturn.empty() && !controls.lineFeed.empty()) {
            keepShorter(best, controls.carriageReturn + controls.lineFeed +
                                  alongRow(row, screenRow, 1, column));
        }
    }
    if (best) out += *best;
    terminalRow_ = row;
    terminalColumn_ = column;
}

void TerminalRenderer::paint(int row, int terminalRow, int column, const Cell& wanted,
                             std::string& out) {
    moveTo(terminalRow, row, column, out);
    // Where blanks are written rather than erased (no bce), one needs only its
    // background: it shows no foreground, bold or blinking.
    const bool anyForeground = !traits_.controls.eraseTakesBackground &&
                               (wanted.code == ' ' || wanted.code == 0) && attributes_.known &&
                               attributes_.background == (wanted.background & 7);
    if (!anyForeground) setAttributes(wanted, out);
    out += glyphBytes(wanted.code, traits_.encoding);
    shownAt(row, column) = wanted;
    // In the terminal's last column the cursor stays put when wrap is off; where
    // it is on, the next move is made from scratch.
    if (column < traits_.columns) {
        ++terminalColumn_;
    } else if (traits_.controls.lastColumnWraps) {
        terminalRow_ = 0;
    }
}

// The notice alone, on a terminal erased in its own colours, the cursor hidden;
// the screen comes back once a resize makes room.
void TerminalRenderer::showNotice(std::string& out) {
    const TerminalControls& controls = traits_.controls;
    out += controls.hideCursor;
    cursorVisible_ = false;
    cursorKnown_ = true;
    resetAttributes(out);
    out += controls.eraseTerminal;
    const std::vector<std::string_view> lines = noticeLines(traits_.columns, traits_.rows);
    const int first = (traits_.rows - static_cast<int>(lines.size())) / 2 + 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int column = (traits_.columns - static_cast<int>(lines[i].size())) / 2 + 1;
        out += controls.moveCursor(std::max(first + static_cast<int>(i), 1), std::max(column, 1));
        out += lines[i];
    }
    terminalRow_ = 0;
    shown_.fill(Unknown);
    noticeShown_ = true;
}

void TerminalRenderer::render(const ScreenModel& model, std::string& out) {
    const TerminalControls& controls = traits_.controls;
    const Cursor& cursor = model.cursor();
    if (!started_) {
        out += controls.wrapOff;
        started_ = true;
    }
    if (tooSmall()) {
        if (!noticeShown_) showNotice(out);
        clearsSeen_ = model.clearCount();
        return;
    }
    if (noticeShown_) {
        noticeShown_ = false;
        clearTerminal_ = true;
    }
    // Hidden before anything is drawn, so that it is not seen moving about.
    if (!cursor.visible && (!cursorKnown_ || cursorVisible_)) {
        out += controls.hideCursor;
        cursorVisible_ = false;
        cursorKnown_ = true;
    }
    if (model.clearCount() != clearsSeen_) {
        clearsSeen_ = model.clearCount();
        clearTerminal_ = true;
    }
    if (clearTerminal_) {
        erase(model, out);
        clearTerminal_ = false;
    }
    const int viewTop = viewTopFor(cursor);
    if (viewTop != viewTop_) {
        viewTop_ = viewTop;
        shown_.fill(Unknown);  // every terminal row shows another row now
    }
    const int columns = std::min(traits_.columns, ScreenColumns);
    for (int row = 1; row <= ScreenRows; ++row) {
        const int terminalRow = terminalRowOf(row);
        if (terminalRow == 0) continue;
        for (int column = 1; column <= columns; ++column) {
            const Cell& wanted = model.cell(row, column);
            if (shownAt(row, column) == wanted) continue;
            // After a clear that erased nothing, a blank stays where one is.
            if (blankOverChanged_ && sameBlank(shownAt(row, column), wanted)) {
                shownAt(row, column) = wanted;
                continue;
            }
            const bool lastCell = column >= traits_.columns && terminalRow == traits_.rows;
            if (lastCell && controls.lastCellScrolls) {
                shownAt(row, column) = wanted;  // never written: it would scroll
                continue;
            }
            paint(row, terminalRow, column, wanted, out);
        }
    }

    blankOverChanged_ = false;

    if (!cursor.visible) return;
    // Where the model has it; one on a clipped row stands on the last row above them.
    const int cursorRow = terminalRowOf(cursor.row);
    moveTo(cursorRow != 0 ? cursorRow : std::max(traits_.rows - 1, 1),
           cursorRow != 0 ? cursor.row : 0, std::min(cursor.column, std::max(columns, 1)), out);
    // Shown first, then shaped: showing may reset the shape, and on some
    // terminals shaping shows the cursor.
    if (!cursorKnown_ || !cursorVisible_) {
        out += controls.showCursor;
        if (controls.showingResetsShape) shapeShown_ = CursorShape::Normal;
    }
    if (shapeShown_ != cursor.shape) {
        out += controls.cursorShape[static_cast<std::size_t>(cursor.shape)];
        shapeShown_ = cursor.shape;
    }
    cursorVisible_ = true;
    cursorKnown_ = true;
}

std::string TerminalRenderer::leaveFromAnywhere(const ScreenModel& model) const {
    TerminalRenderer copy(*this);
    copy.terminalRow_ = 0;
    copy.attributes_ = {};
    std::string out(Cancel);  // a sequence the signal cut short is abandoned
    copy.leave(model, out);
    return out;
}

void TerminalRenderer::leave(const ScreenModel& model, std::string& out) {
    // The notice goes: the shell goes on at the top left of an erased terminal.
    if (noticeShown_) {
        resetAttributes(out);
        out += traits_.controls.eraseTerminal;
        terminalRow_ = 1;
        terminalColumn_ = 1;
        return;
    }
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
    // The shell goes on in the terminal's own colours: a blank screen is erased
    // in them (the tool's black is the PC's normal colour, not necessarily the
    // terminal's), the cursor at the top left.
    resetAttributes(out);
    if (lastText == 0) {
        out += traits_.controls.eraseTerminal;
        moveTo(1, 0, 1, out);
        return;
    }
    // Below the tool's last text, the same.
    for (int row = lastText + 1; row <= traits_.rows; ++row) {
        moveTo(row, 0, 1, out);
        out += traits_.controls.eraseToLineEnd;
    }
    if (lastText < traits_.rows) {
        moveTo(lastText + 1, 0, 1, out);
    } else {
        moveTo(lastText, 0, 1, out);
        out += "\r\n";  // on the terminal's last row: a new line scrolls
        terminalRow_ = 0;
        out += traits_.controls.eraseToLineEnd;
    }
}

}  // namespace console
