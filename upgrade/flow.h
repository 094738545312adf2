#pragma once

namespace upgrade {

// The upgrader from start to end: the question, and on Y the conversion between
// the converting and completion screens. Never returns.
[[noreturn]] void runUpgrader();

}  // namespace upgrade
