// The conversion of a data directory, once the user has answered Y.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/journal.h"
#include "upgrader/survey.h"

namespace upgrader {

// What the run tells while it works, and nothing of how that is shown.
class Progress {
public:
    virtual ~Progress() = default;
    // Entry file `entryFileNumber` is about to be converted.
    virtual void convertingFile(int entryFileNumber) = 0;
};

// Holds the directory for this run alone and looks at every file of it; then
// writes "TVTOTCLR.DAT" from "TVTOTDAT.DAT" and rewrites every numbered entry
// file in place from 206-byte to 210-byte records; or finishes what an
// interrupted run began; or, for a directory converted before, writes nothing.
void convertDirectory(const DataDirectory& directory, Progress& progress);

// The files Y would convert, by index, in order: all of them for a release 1.52
// set, those not yet rewritten after an interrupted run.
std::vector<int> filesToConvert(const Survey& survey, const std::vector<FileProgress>* interrupted);

// What converting `files` needs of the disk at the least (their growth, and the
// journal with the largest of their heads), and what the disk has.
struct Room {
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
    std::uint64_t largestFile = 0;  // after its rewrite, or the smallest journal if larger
    std::uint64_t sizeLimit = 0;    // the largest file this process may write
};
std::optional<Room> roomFor(const DataDirectory& directory, const Survey& survey,
                            const std::vector<int>& files, std::uint64_t journalSize);
// "Disk full" before anything is written, where the room is short.
void checkRoom(const DataDirectory& directory, const Survey& survey, const std::vector<int>& files,
               std::uint64_t journalSize);

}  // namespace upgrader
