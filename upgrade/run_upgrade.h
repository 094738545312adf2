// The upgrade of a data directory, after the user has answered Y.
#pragma once

#include "terminal/text_console.h"

namespace upgrade {

// Holds the data directory for this run alone; reads its state; then writes
// "TVTOTCLR.DAT" from "TVTOTDAT.DAT" and rewrites every numbered entry file in
// place from 206-byte to 210-byte records, with a status line on row 25; or
// finishes what an interrupted run began; or, for a directory converted before,
// writes nothing.
void runUpgrade(console::TextConsole& screen);

// Reads the data directory as a run would after Y, and prints on standard output
// what it holds and what Y would do; writes nothing. The exit status: 0, or 1
// (with a line on standard error) when the directory cannot be read or would be
// refused.
int printStatus();

}  // namespace upgrade
