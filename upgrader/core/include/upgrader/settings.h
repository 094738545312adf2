// The start-up settings of the upgrader, fixed in the tool.
#pragma once

namespace upgrader {

// Entry records in every numbered entry file but the last.
inline constexpr int recordsPerFile = 100;

struct ColorSettings {
    int foreground;
    int background;
    int border;
};

// The colours of all texts and of the screen; also stored in "TVTOTCLR.DAT".
inline constexpr ColorSettings colorSettings{7, 0, 0};

// Frames and the emblem stand out in bright white.
inline constexpr int highlightForeground = 15;

}  // namespace upgrader
