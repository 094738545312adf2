// Copies the screen model to a terminal: it compares the model with what the
// terminal shows and appends the fewest control sequences it can find that make
// the two agree. It knows nothing of the tools, nor of where the sequences come
// from.
#pragma once

#include <array>
#include <string>

#include "codepage/glyphs.h"
#include "screen/screen_model.h"
#include "screen/terminal_controls.h"

namespace console {

// The smallest terminal that shows the screen: row 25, the status line, may
// stand on the last of 24 rows.
inline constexpr int LeastColumns = ScreenColumns;
inline constexpr int LeastRows = 24;

struct TerminalTraits {
    GlyphEncoding encoding = GlyphEncoding::Utf8;
    TerminalControls controls;
    int rows = ScreenRows;
    int columns = ScreenColumns;
};

// Bytes that hand a terminal back as it was found: attributes reset, line wrap
// on, the cursor shown in its usual shape, the screen contents left as they are.
std::string handBackSequence(const TerminalTraits& traits, bool cursorShapeChanged);

class TerminalRenderer {
public:
    // Nothing on the terminal is known at the start.
    explicit TerminalRenderer(TerminalTraits traits);

    // The next render repaints the whole screen (after a resize or a resume).
    void repaintAll(int rows, int columns);
    // Appends to `out` what brings the terminal from its last state to `model`.
    // The cursor is put where the model has it only while it is shown: a hidden
    // cursor's place is no one's concern.
    void render(const ScreenModel& model, std::string& out);
    // After the last render: where the shell goes on. On a blank screen the
    // cursor stays at the top left; otherwise it goes to the start of the line
    // below the last text, which is erased in the terminal's own colours (the
    // terminal scrolls when that text is on its last row).
    void leave(const ScreenModel& model, std::string& out);
    // The same bytes, from wherever the terminal's cursor stands and whatever
    // colours are in effect, after a CAN: for a signal that may cut a write short.
    std::string leaveFromAnywhere(const ScreenModel& model) const;

private:
    // The colours the terminal writes with now, as far as it is known.
    struct Attributes {
        bool known = false;   // after a reset: the terminal's own colours
        int foreground = -1;  // PC colours; -1 the terminal's own
        int background = -1;
        bool bold = false;
        bool blink = false;
        bool operator==(const Attributes&) const = default;
    };
    static constexpr Attributes AfterReset{true, -1, -1, false, false};

    // The terminal row that shows screen row `row`, or 0 where none does: a
    // terminal of fewer than 25 rows shows row 25 (the status line) on its last
    // row and as many of rows 1 to 24 above it as fit, from the top, moved down
    // just enough to show the row of a visible cursor; the others are clipped.
    int terminalRowOf(int row) const;
    int viewTopFor(const Cursor& cursor) const;
    void erase(const ScreenModel& model, std::string& out);
    bool tooSmall() const { return traits_.rows < LeastRows || traits_.columns < LeastColumns; }
    void showNotice(std::string& out);
    void paint(int row, int terminalRow, int column, const Cell& wanted, std::string& out);
    void moveTo(int row, int screenRow, int column, std::string& out);
    std::string alongRow(int row, int screenRow, int from, int to) const;
    std::string rewriteOf(int screenRow, int from, int to) const;
    void resetAttributes(std::string& out);
    Attributes attributesOf(const Cell& cell) const;
    void setAttributes(const Cell& cell, std::string& out);
    bool writesAs(const Cell& cell) const;
    Cell& shownAt(int row, int column) {
        return shown_[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
    }
    const Cell& shownAt(int row, int column) const {
        return shown_[static_cast<std::size_t>((row - 1) * ScreenColumns + column - 1)];
    }

    TerminalTraits traits_;
    // What the terminal shows, by screen row: the cells as last written or
    // erased; Unknown where that is not known.
    std::array<Cell, ScreenRows * ScreenColumns> shown_{};
    bool started_ = false;
    bool noticeShown_ = false;  // the terminal shows the notice that it is too small
    bool clearTerminal_ = false;
    // A clear was drawn by writing blanks over the cells that were not blank.
    bool blankOverChanged_ = false;
    std::uint64_t clearsSeen_ = 0;
    int viewTop_ = 1;      // the first of rows 1 to 24 that the terminal shows
    int terminalRow_ = 0;  // 0: not known
    int terminalColumn_ = 0;
    Attributes attributes_;
    bool cursorKnown_ = false;
    bool cursorVisible_ = false;
    // The shape the terminal gives the cursor: its usual one until a change.
    CursorShape shapeShown_ = CursorShape::Normal;
};

}  // namespace console
