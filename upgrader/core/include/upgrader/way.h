// Which way a run takes the data, one table each way: everything in which
// converting and reverting differ is a field here, so that the survey, the
// plan, the journal and the run read the table and never ask which way they go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "upgrader/conversion.h"
#include "upgrader/data_set.h"
#include "upgrader/entry_layout.h"

namespace upgrader {

enum class Direction {
    Convert,  // release 1.52 to 2.0
    Revert,   // release 2.0 back to 1.52
};

struct Way {
    Direction direction;
    // The journal's manifest starts with it; the run record marks the run with it.
    std::string_view journalMagic;
    char recordMark;
    // As --status names a finished run, and a refused journal of this way.
    std::string_view runName;
    std::string_view finishThisJournal;
    // The totals file the run writes, its record's shape, and how its record 1
    // is made from the run's totals record and the record the file holds.
    std::string_view totalsWritten;
    const RecordShape* totalsShape;
    std::string (*rewriteTotals)(std::string_view totalsRecord, std::string_view held);
    // Converting, TVTOTCLR.DAT is derived data: written anew where it is missing
    // or cannot be read, and (with no entries) TV1.DAT made.
    bool derivesTotals;
    // Reverting, the total comes from TVTOTCLR.DAT, which goes once the rest is done.
    bool removesSource;
    // The entry records read and written, and one record rewritten.
    const RecordShape* entryRead;
    const RecordShape* entryWritten;
    void (*rewriteRecord)(std::string_view bytes, std::size_t record, char* out);
    // Reverting, a file exactly its read records long is cut to its written ones.
    bool cutsWholeFiles;
    // The layout its entry files are in once the run is done.
    EntryLayout leaves;
};

inline constexpr Way Converting{
    Direction::Convert,
    "TVUPGJ03",
    'C',
    "a conversion",
    "the journal of an interrupted conversion: run upgrader without --revert to finish it",
    TotalsColorsFileName,
    &TotalsColorsRecord,
    convertedTotalsRecord,
    true,
    false,
    &EntryRecord152,
    &EntryRecord20,
    convertEntryRecord,
    false,
    EntryLayout::Release20,
};

inline constexpr Way Reverting{
    Direction::Revert,
    "TVREVJ03",
    'R',
    "a revert",
    "the journal of an interrupted upgrader --revert: run that again to finish it",
    TotalsFileName,
    &TotalsRecord,
    revertedTotalsRecord,
    false,
    true,
    &EntryRecord20,
    &EntryRecord152,
    revertEntryRecord,
    true,
    EntryLayout::Release152,
};

inline constexpr const Way* Ways[] = {&Converting, &Reverting};
static_assert(Converting.journalMagic.size() == Reverting.journalMagic.size());

// The way whose journal starts with `magic`, or whose run record has `mark`.
inline const Way* wayWithMagic(std::string_view magic) {
    for (const Way* way : Ways) {
        if (way->journalMagic == magic) return way;
    }
    return nullptr;
}
inline const Way* wayWithMark(char mark) {
    for (const Way* way : Ways) {
        if (way->recordMark == mark) return way;
    }
    return nullptr;
}

}  // namespace upgrader
