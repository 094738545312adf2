// Copies the screen model to a terminal: it compares the model with what the
// terminal shows and appends the control sequences that make the two agree. It
// knows nothing of the tools.
#pragma once

#include <array>
#include <string>

#include "screen/glyphs.h"
#include "screen/screen_model.h"
#include "screen/terminal_controls.h"

namespace console {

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
    explicit TerminalRenderer(TerminalTraits traits) : traits_(traits) {}

    // The next render repaints the whole screen (after a resize or a resume).
    void repaintAll(int rows, int columns);
    // Appends to `out` what brings the terminal from its last state to `model`.
    void render(const ScreenModel& model, std::string& out);
    // After the last render: where the shell goes on. On a blank screen the
    // cursor stays at the top left; otherwise it goes to the start of the line
    // below the last text, which is erased in the terminal's own colours (the
    // terminal scrolls when that text is on its last row).
    void leave(const ScreenModel& model, std::string& out);

private:
    // The terminal row that shows screen row `row`, or 0 where none does: a
    // terminal of fewer than 25 rows shows row 25 (the status line) on its last
    // row and as many of rows 1 to 24 above it as fit, from the top, moved down
    // just enough to show the row of a visible cursor; the others are clipped.
    int terminalRowOf(int row) const;
    int viewTopFor(const Cursor& cursor) const;
    void moveTo(int row, int column, std::string& out);
    void setAttributes(const Cell& cell, std::string& out);

    TerminalTraits traits_;
    std::array<Cell, ScreenRows * ScreenColumns> shown_{};
    bool started_ = false;
    bool shownValid_ = true;  // the terminal's own contents count as blank until a change
    bool clearTerminal_ = false;
    std::uint64_t clearsSeen_ = 0;
    int viewTop_ = 1;      // the first of rows 1 to 24 that the terminal shows
    int terminalRow_ = 0;  // 0: not known
    int terminalColumn_ = 0;
    bool attributesKnown_ = false;
    Cell attributes_{};
    bool cursorKnown_ = false;
    bool cursorVisible_ = false;
    // The shape the terminal gives the cursor: its usual one until a change.
    CursorShape shapeShown_ = CursorShape::Normal;
};

}  // namespace console
