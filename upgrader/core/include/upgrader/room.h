// What a run needs of the disk, which the plan checks before anything is
// written and the run keeps within, batch by batch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/run_files.h"
#include "upgrader/survey.h"

namespace upgrader {

// The length of the file once rewritten.
std::uint64_t rewrittenLength(const Survey& survey, RunFile file);

// What the files' rewrites take of the disk, in whole blocks: a file cut
// shorter gives its blocks back only at its end.
std::uint64_t growthOf(const Survey& survey, std::span<const RunFile> files,
                       std::uint64_t blockSize);

// What rewriting `files` needs of the disk at the least (their growth, and the
// journal with the largest of their heads), and what the disk has.
struct Room {
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    std::uint64_t largestFile = 0;  // after its rewrite, or the smallest journal if larger
    std::uint64_t sizeLimit = 0;    // the largest file this process may write
};
std::optional<Room> roomFor(const DataDirectory& directory, const Survey& survey,
                            const std::vector<RunFile>& files, std::uint64_t journalSize);
// "Disk full" before anything is written, where the room is short.
void checkRoom(const DataDirectory& directory, const Survey& survey,
               const std::vector<RunFile>& files, std::uint64_t journalSize);

}  // namespace upgrader
