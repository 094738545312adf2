// The files one run converts, in its order: TVTOTCLR.DAT first, then TV1.DAT,
// TV2.DAT and so on (file index 0, 1, 2...), as the entry total makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "upgrader/conversion.h"

namespace upgrader {

// One file of a run: TVTOTCLR.DAT, or entry file n. Its index is its place in
// the run's order (and in the journal): 0 for TVTOTCLR.DAT, n for TVn.DAT.
class RunFile {
public:
    static constexpr RunFile totalsColors() { return RunFile(0); }
    static constexpr RunFile entry(int number) { return RunFile(number); }
    static constexpr RunFile atIndex(int index) { return RunFile(index); }
    constexpr bool isTotalsColors() const { return index_ == 0; }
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
    std::string totalsRecord;  // record 1 of TVTOTDAT.DAT
    FileSplit split;

    static RunFiles of(std::string totalsRecord);

    int count() const { return split.entryFileCount + 1; }
    // The run's files in its order, TVTOTCLR.DAT first.
    std::vector<RunFile> all() const;
    RunFile lastEntry() const { return RunFile::entry(split.entryFileCount); }
    std::string name(RunFile file) const;
    // The records the file's rewrite writes (for an entry file).
    int recordsOf(RunFile file) const { return split.recordsOf(file.entryNumber()); }
    // The bytes from the start of the file that its rewrite writes.
    std::uint64_t rewriteLength(RunFile file) const;
    // Those bytes, converted from what the file held there before.
    std::string converted(RunFile file, std::string_view original) const;
    // The same into `out`, which it resizes (and so reuses from file to file).
    void convertInto(RunFile file, std::string_view original, std::string& out) const;
    // The checksum of those bytes, taken as they are made, a record at a time:
    // no copy of them is kept.
    std::uint32_t convertedChecksum(RunFile file, std::string_view original) const;
    // The names of files `from` to `to`, as one phrase: "TV1.DAT",
    // "TV1.DAT and TV2.DAT", "TV1.DAT to TV9.DAT".
    std::string range(RunFile from, RunFile to) const;
};

}  // namespace upgrader
