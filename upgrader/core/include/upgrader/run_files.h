// The files one run writes, in its order: the totals file it writes first, then
// TV1.DAT, TV2.DAT and so on (file index 0, 1, 2...), as the entry total makes
// them. A run converts release 1.52 data to release 2.0's, or reverts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "upgrader/conversion.h"
#include "upgrader/way.h"

namespace upgrader {

// One file of a run: the totals file it writes (TVTOTCLR.DAT converting,
// TVTOTDAT.DAT reverting), or entry file n. Its index is its place in the
// run's order (and in the journal): 0 for the totals file, n for TVn.DAT.
class RunFile {
public:
    static constexpr RunFile writtenTotals() { return RunFile(0); }
    static constexpr RunFile entry(int number) { return RunFile(number); }
    static constexpr RunFile atIndex(int index) { return RunFile(index); }
    constexpr bool isTotals() const { return index_ == 0; }
    constexpr bool isEntry() const { return index_ > 0; }
    // For an entry file: its number.
    constexpr int entryNumber() const { return index_; }
    constexpr int index() const { return index_; }
    constexpr std::size_t slot() const { return static_cast<std::size_t>(index_); }
    constexpr bool operator==(const RunFile&) const = default;
    constexpr auto operator<=>(const RunFile&) const = default;

private:
    explicit constexpr RunFile(int index) : index_(index) {}
    int index_;
};

struct RunFiles {
    // Record 1 of TVTOTDAT.DAT; reverting, the same fields as TVTOTCLR.DAT
    // holds them, its first 15 bytes.
    std::string totalsFields;
    FileSplit split;
    const Way* way;

    static RunFiles of(std::string totalsRecord, const Way& way);

    int count() const { return split.entryFileCount + 1; }
    // Whether the file is derived data: TVTOTCLR.DAT where the run converts.
    bool isDerived(RunFile file) const { return file.isTotals() && way->derivesTotals; }
    // The run's files in its order, the totals file it writes first.
    std::vector<RunFile> all() const;
    RunFile lastEntry() const { return RunFile::entry(split.entryFileCount); }
    std::string name(RunFile file) const;
    // Whether the run makes the file where it is missing: TVTOTCLR.DAT, which
    // converting derives, and TV1.DAT of an empty set (a total of 0 or less),
    // whose 100 records convert from zero bytes as release 1.52 reads them.
    bool createsIfMissing(RunFile file) const;
    // The records the file's rewrite writes (for an entry file).
    int recordsOf(RunFile file) const { return split.recordsOf(file.entryNumber()); }
    // The layout the run reads the file's records in, and the one it writes.
    const RecordShape& readShape(RunFile file) const;
    const RecordShape& writeShape(RunFile file) const;
    // The bytes from the start of the file that its rewrite may change: its
    // head, which the survey reads and the journal saves.
    std::uint64_t rewriteLength(RunFile file) const;
    // The file's length once rewritten, from its `length` before: never
    // shorter, but that reverting cuts a file exactly its release 2.0 records
    // long to its release 1.52 records.
    std::uint64_t rewrittenLength(RunFile file, std::uint64_t length) const;
    // The head as the rewrite leaves it, from the `original` head of a file
    // `length` long.
    std::string rewritten(RunFile file, std::string_view original, std::uint64_t length) const;
    // The same into `out`, which it resizes (and so reuses from file to file).
    void rewriteInto(RunFile file, std::string_view original, std::uint64_t length,
                     std::string& out) const;
    // The checksum of those bytes, taken as they are made, a record at a time
    // (by the same loop that makes them): no copy of them is kept.
    std::uint32_t rewrittenChecksumOf(RunFile file, std::string_view original,
                                      std::uint64_t length) const;
    // The names of files `from` to `to`, as one phrase: "TV1.DAT",
    // "TV1.DAT and TV2.DAT", "TV1.DAT to TV9.DAT".
    std::string range(RunFile from, RunFile to) const;
};

}  // namespace upgrader
