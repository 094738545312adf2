#pragma once

#include "tool/fatal_error.h"
#include "tool/tool.h"

namespace upgrade {

inline constexpr console::ToolName Upgrader{"upgrader", "UPGRADER"};

// The upgrader from start to end: the question, and on Y the conversion between
// the converting and completion screens. A fatal error is reported here, once
// whatever it interrupted has been closed and put back.
console::ToolOutcome runUpgrader(console::TextConsole& screen);

}  // namespace upgrade
