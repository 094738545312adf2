// The conversion of the data files after the user has answered Y.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/text_console.h"

namespace upgrade {

struct FileSplit {
    int entryFileCount;   // 1 to 328
    int lastFileRecords;  // 1 to 100
};

// How many numbered entry files `entryTotal` entries fill, and the records of the
// last; a total of zero or less still has one file of a full `recordsPerFile` records.
FileSplit fileSplit(std::int16_t entryTotal, int recordsPerFile);

// abcd becomes ab-cd.
std::string hyphenateField7(std::string_view field7);

// Writes "TVTOTCLR.DAT" from "TVTOTDAT.DAT", then rewrites every numbered entry
// file in place from 206-byte to 210-byte records, with a status line on row 25.
void runUpgrade(console::TextConsole& screen);

}  // namespace upgrade
