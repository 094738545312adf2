/*
 * Works out how much disk space and how large a file a rewrite needs, and stops the run with
 * DiskFull where either exceeds what there is. Growth is counted in whole blocks, file by file,
 * and the smallest usable journal is added to it. The run also uses the growth alone, to set space
 * aside when it sizes a batch.
 */
#include "upgrader/room.h"

#include <algorithm>

#include "system/system.h"
#include "upgrader/fault_sites.h"
#include "upgrader/journal.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// Rounds up: 4097 bytes in blocks of 4096 take (4097 + 4095) / 4096 = 2, and 0 bytes take none.
// The block size must not be zero.
std::uint64_t blocksOf(std::uint64_t bytes, std::uint64_t blockSize) {
    return (bytes + blockSize - 1) / blockSize;
}

}  // namespace

std::uint64_t rewrittenLength(const Survey& survey, RunFile file) {
    return survey.run.rewrittenLength(file, survey.of(file).length);
}

std::uint64_t growthOf(const Survey& survey, std::span<const RunFile> files,
                       std::uint64_t blockSize) {
    std::uint64_t blocks = 0;
    for (const RunFile file : files) {
        const std::uint64_t before = blocksOf(survey.of(file).length, blockSize);
        const std::uint64_t after = blocksOf(rewrittenLength(survey, file), blockSize);
        // A file that shrinks counts as 0, not as space gained. With blocks of 4096, going from
        // 5000 to 9000 bytes is 2 blocks to 3, so 4096 bytes; going from 5000 to 8000 adds
        // nothing.
        blocks += after > before ? after - before : 0;
    }
    return blocks * blockSize;
}

std::optional<Room> roomFor(const DataDirectory& directory, const Survey& survey,
                            const std::vector<RunFile>& files, std::uint64_t journalSize) {
    const std::optional<DataDirectory::Space> space = directory.space();
    // With the free space unknown there is nothing to compare, and checkRoom lets the run go on.
    if (!space || files.empty()) return std::nullopt;
    Room room;
    room.free = space->free;
    room.sizeLimit = sys::fileSizeLimit();
    std::uint64_t largestHead = 0;
    for (const RunFile file : files) {
        largestHead = std::max<std::uint64_t>(largestHead, survey.of(file).head.size());
        room.largestFile = std::max(room.largestFile, rewrittenLength(survey, file));
    }
    // A batch can go down to one file, so the journal must hold at least the manifest of the whole
    // run and one record with the largest head.
    const std::uint64_t smallestJournal =
        manifestSize(static_cast<std::size_t>(survey.run.count())) + RecordFixed + largestHead;
    room.largestFile = std::max(room.largestFile, smallestJournal);
    const std::uint64_t journalBlocks = blocksOf(smallestJournal, space->blockSize);
    // Blocks the journal already has are no longer free space, so only the difference is asked
    // for: 3 needed and 2 held adds 1.
    const std::uint64_t heldBlocks = blocksOf(journalSize, space->blockSize);
    room.needed = growthOf(survey, files, space->blockSize) +
                  (journalBlocks > heldBlocks ? journalBlocks - heldBlocks : 0) * space->blockSize;
    return room;
}

void checkRoom(const DataDirectory& directory, const Survey& survey,
               const std::vector<RunFile>& files, std::uint64_t journalSize) {
    const std::optional<Room> room = roomFor(directory, survey, files, journalSize);
    if (!room) return;
    if (room->needed > room->free) {
        fail(ErrorNumber::DiskFull, FaultSite::NoRoom, ".",
             "the conversion needs " + std::to_string(room->needed) + " bytes of the disk, " +
                 std::to_string(room->free) + " bytes free");
    }
    if (room->largestFile > room->sizeLimit) {
        fail(ErrorNumber::DiskFull, FaultSite::NoRoom, ".",
             "the conversion writes a file of " + std::to_string(room->largestFile) +
                 " bytes, over the file-size limit of " + std::to_string(room->sizeLimit));
    }
}

}  // namespace upgrader
