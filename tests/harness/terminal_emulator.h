// A real terminal emulator (libvterm) that the tests feed with what a tool wrote,
// to read the screen back as a person would see it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace harness {

struct EmulatedCursor {
    int row = 1;  // 1-based, as the tools count
    int column = 1;
    bool visible = true;
    int shape = 1;  // 1 block, 2 underline, 3 bar
};

class TerminalEmulator {
public:
    TerminalEmulator(int rows, int columns);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    void feed(std::string_view bytes);

    // A terminal made larger or smaller, as a window is.
    void resize(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    // The character shown in a cell (a blank for an empty cell).
    char32_t glyph(int row, int column) const;
    // PC colour numbers, 0-15 (-1 for the terminal's default colour).
    int foreground(int row, int column) const;
    int background(int row, int column) const;
    bool blinking(int row, int column) const;
    EmulatedCursor cursor() const;
    int bells() const { return bells_; }

    // One row as UTF-8 text; all rows; rows of foreground colours as hex digits
    // ('?' for the default colour).
    std::string rowText(int row) const;
    std::vector<std::string> textRows() const;
    std::vector<std::string> foregroundRows() const;
    // The same with a blank for every blank cell, whose foreground no one sees.
    std::vector<std::string> visibleForegroundRows() const;
    std::vector<std::string> backgroundRows() const;
    // Rows, columns and cursor together, for a failure message.
    std::string dump() const;

private:
    friend struct EmulatorCallbacks;
    std::vector<std::string> colorRows(int (TerminalEmulator::*color)(int, int) const) const;
    VTerm* vterm_;
    VTermScreen* screen_;
    int rows_;
    int columns_;
    bool cursorVisible_ = true;
    int cursorShape_ = 1;
    int bells_ = 0;
};

std::string utf8(char32_t character);

// A screen picture written in a test: the lines of `literal` (the first line
// break after the opening quote is skipped), each padded with `fill` to `columns`
// characters, and padded with rows of `fill` to `rows` rows.
std::vector<std::string> picture(std::string_view literal, char fill = ' ', int rows = 25,
                                 int columns = 80);

}  // namespace harness
