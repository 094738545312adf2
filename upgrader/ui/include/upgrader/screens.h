// The double-line frames, the emblem and the three screens of the upgrader,
// drawn on the screen model.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/screen_model.h"

namespace upgrader {

struct FrameBox {
    std::int16_t left;
    std::int16_t right;
    std::int16_t top;
    std::int16_t bottom;
};

struct ScreenLayout {
    bool emblem;
    int textRow;
    int textColumn;
    std::string_view text;
    FrameBox frame;
};

inline constexpr ScreenLayout QuestionScreen{
    true, 15, 13, "CONVERT TALLY VAULT 1.52 DATA TO VERSION 2.0?  (Y/N)", {10, 67, 13, 17}};
inline constexpr ScreenLayout ConvertingScreen{
    false, 10, 24, "CONVERTING DATA, PLEASE WAIT", {21, 54, 8, 12}};
inline constexpr ScreenLayout CompletionScreen{
    true, 10, 29, "CONVERSION COMPLETE", {26, 50, 8, 12}};

// Draws the frame's border cells in the colours in effect; the inside keeps what
// it holds. Leaves the cursor at (bottom, right).
void drawFrame(console::ScreenModel& screen, const FrameBox& box);

// Draws the bottle and glass on rows 5 to 10 in bright white, then sets the
// foreground back to the text colour. Leaves the cursor at row 11, column 1.
void drawEmblem(console::ScreenModel& screen);

// The emblem where the layout has it, the text, then its frame in bright white.
// The foreground is left bright white.
void drawScreen(console::ScreenModel& screen, const ScreenLayout& layout);

}  // namespace upgrader
