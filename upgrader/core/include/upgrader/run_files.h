// The files one run converts, in its order: TVTOTCLR.DAT first, then TV1.DAT,
// TV2.DAT and so on (file index 0, 1, 2...), as the entry total makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "upgrader/conversion.h"

namespace upgrader {

struct RunFiles {
    std::string totalsRecord;  // record 1 of TVTOTDAT.DAT
    FileSplit split;

    static RunFiles of(std::string totalsRecord);

    int count() const { return split.entryFileCount + 1; }
    // File index 0 is TVTOTCLR.DAT, n is TVn.DAT.
    std::string name(int index) const;
    // The bytes from the start of the file that its rewrite writes.
    std::uint64_t rewriteLength(int index) const;
    // Those bytes, converted from what the file held there before.
    std::string converted(int index, std::string_view original) const;
    // The same into `out`, which it resizes (and so reuses from file to file).
    void convertInto(int index, std::string_view original, std::string& out) const;
    // The checksum of those bytes, taken as they are made, a record at a time:
    // no copy of them is kept.
    std::uint32_t convertedChecksum(int index, std::string_view original) const;
    // The names of files `from` to `to` (by index), as one phrase:
    // "TV1.DAT", "TV1.DAT and TV2.DAT", "TV1.DAT to TV9.DAT".
    std::string range(int from, int to) const;
};

}  // namespace upgrader
