// Recognising data files that this tool has already converted, so that a second
// run (or the rest of an interrupted one) changes no byte of them.
//
// An entry file converted with N records is at least N x 210 bytes long, and in
// each of its first N 210-byte records field 7 is eight blanks or a hyphenated
// code: two bytes, "-", two bytes, three blanks. A release 1.52 file of N records
// is N x 206 bytes long and is never taken for converted. A longer 1.52 file
// passes only if, read in 210-byte slices, all N slices show blanks or such a
// pattern where field 7 stands: these bytes wander through the 1.52 records (4
// bytes further on in each), through names, addresses and numbers, so only
// records that are blank nearly throughout can pass. For records blank
// throughout, conversion would write the same bytes back; a file blank but for a
// few bytes could be left unconverted.
//
// "TVTOTCLR.DAT" is taken as written when its first 15 bytes are what the totals
// step would write from "TVTOTDAT.DAT"; its colours are then left as they are.
#pragma once

#include <string_view>

#include "upgrade/record_file.h"

namespace upgrade {

// The rule on the bytes of a file.
bool looksConverted(std::string_view fileBytes, int fileRecords);
// The rule on the open file; a file that cannot be read counts as not converted.
bool isConvertedEntryFile(const RecordFile& file, int fileRecords);
// Whether the totals-and-colours file already begins with the totals its record
// buffer holds.
bool totalsColorsWritten(const RecordFile& colors);

}  // namespace upgrade
