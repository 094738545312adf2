// How release 1.52 data becomes release 2.0 data, and back, on bytes alone: the
// same rules serve the run and the check of what an interrupted run left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "upgrader/data_set.h"
#include "upgrader/record_buffer.h"

namespace upgrader {

struct FileSplit {
    int entryFileCount;   // 1 to 328
    int lastFileRecords;  // 1 to 100
    int recordsPerFile;   // in every file but the last
    // The records converted in entry file `number`.
    int recordsOf(int number) const;
};

// How many numbered entry files `entryTotal` entries fill, and the records of the
// last; a total of zero or less still has one file of a full `recordsPerFile` records.
FileSplit fileSplit(std::int16_t entryTotal, int recordsPerFile);

// entryTotal, from record 1 of the totals file.
std::int16_t entryTotalOf(std::string_view totalsRecord);
// Record 1 of the totals-and-colours file, from record 1 of the totals file.
std::string totalsColorsRecord(std::string_view totalsRecord);
// The totals record a run writes, from the run's totals record and the record
// the file holds (`held`): converting, TVTOTCLR.DAT's record 1, whatever it
// held; reverting, TVTOTDAT.DAT's, with release 2.0's total and texts and the
// rest of its bytes kept.
std::string convertedTotalsRecord(std::string_view totalsRecord, std::string_view held);
std::string revertedTotalsRecord(std::string_view totalsRecord, std::string_view held);

// abcd becomes ab-cd: the dash at byte 2 of the five, blanks after them.
inline constexpr std::size_t DashAt = 2;
inline constexpr std::size_t HyphenatedLength = 5;
std::string hyphenate(std::string_view field7);

// The first `records` release 1.52 records of `bytes` (zero bytes past their
// end) as release 2.0 records.
std::string convertedEntryBytes(std::string_view bytes, int records);
// The same, written at `out` (records × 210 bytes), record `record` (from 0) alone.
void convertEntryRecord(std::string_view bytes, std::size_t record, char* out);

// Whether a release 2.0 field 7 goes back into release 1.52's 4 bytes and
// converts to itself again: "ab-cd" and three blanks (but not a lone dash), or
// eight blanks. Anything else release 2.0 stored there would be lost.
bool fitsRelease152(std::string_view field7);
// Release 2.0 record `record` (from 0) of `bytes` (zero bytes past their end)
// as release 1.52's, written at `out` (206 bytes): ab-cd becomes abcd, eight
// blanks four. Only a record whose field 7 fits keeps all it holds.
void revertEntryRecord(std::string_view bytes, std::size_t record, char* out);

}  // namespace upgrader
