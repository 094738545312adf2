#include "upgrader/run.h"

#include <algorithm>
#include <span>
#include <string>

#include "upgrader/conversion.h"
#include "upgrader/disk_errors.h"
#include "upgrader/fault_sites.h"
#include "upgrader/record_file.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

std::uint64_t blocksOf(std::uint64_t bytes, std::uint64_t blockSize) {
    return (bytes + blockSize - 1) / blockSize;
}

// The length of the file once rewritten: its records, or its old length where
// that was longer (a rewrite never shortens a file).
std::uint64_t rewrittenLength(const Survey& survey, int index) {
    return std::max(survey.files[static_cast<std::size_t>(index)].length,
                    survey.run.rewriteLength(index));
}

// What the remaining files' rewrites take of the disk.
std::uint64_t growthOf(const Survey& survey, std::span<const int> files, std::uint64_t blockSize) {
    std::uint64_t blocks = 0;
    for (int index : files) {
        blocks += blocksOf(rewrittenLength(survey, index), blockSize) -
                  blocksOf(survey.files[static_cast<std::size_t>(index)].length, blockSize);
    }
    return blocks * blockSize;
}

// The next batch: the first of the remaining files, as many as the journal may
// hold at once, its growth within half the disk's free space once the
// remaining files' own growth is set aside, and within the file-size limit;
// one file at the least. A disk with room takes the whole run in one batch.
std::vector<int> nextBatch(const DataDirectory& directory, const Journal& journal,
                           const Survey& survey, std::span<const int> remaining) {
    std::uint64_t allowed = sys::fileSizeLimit();
    if (const std::optional<DataDirectory::Space> space = directory.space()) {
        const std::uint64_t growth = growthOf(survey, remaining, space->blockSize);
        const std::uint64_t spare = space->free > growth ? space->free - growth : 0;
        allowed = std::min(allowed, journal.fileSize() + spare / 2);
    }
    std::vector<int> batch;
    for (int index : remaining) {
        batch.push_back(index);
        if (batch.size() > 1 && journal.sizeWith(batch, survey) > allowed) {
            batch.pop_back();
            break;
        }
    }
    return batch;
}

// The file the survey found, holding what it held then.
void checkUnchanged(const RecordFile& file, const FileSurvey& found) {
    const std::uint64_t length = static_cast<std::uint64_t>(file.status().st_size);
    bool same = found.present ? file.status().st_dev == found.device &&
                                    file.status().st_ino == found.inode && length == found.length
                              : length == 0;
    if (same && found.present && found.readable) {
        std::string head(found.head.size(), '\0');
        const sys::Outcome read = sys::readAllAt(file.descriptor(), head.data(), head.size(), 0);
        if (!read.ok())
            failOn(DiskOperation::Read, read.error, FaultSite::SaveOriginal, file.name());
        same = static_cast<std::size_t>(read.value) == head.size() && head == found.head;
    }
    if (!same) {
        fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, file.name(),
             "changed while the upgrader was working");
    }
}

void writeTotalsColors(RecordFile& colors, const RunFiles& run) {
    colors.buffer().assign(totalsColorsRecord(run.totalsRecord));
    colors.writeRecord(1);
}

// Reads the file's records with the release 1.52 layout, then writes them back
// in place, reformatted, with the release 2.0 layout: every record is read
// before the first is written, as the longer records overwrite the next ones.
void convertEntryFile(RecordFile& file, int fileRecords) {
    std::string table;  // the file's records as read, one after the other
    table.reserve(static_cast<std::size_t>(fileRecords) * EntryRecord152.length);
    for (int record = 1; record <= fileRecords; ++record) {
        file.readRecord(record);
        table += file.buffer().bytes();
    }
    file.setShape(EntryRecord20);
    for (int record = 1; record <= fileRecords; ++record) {
        convertEntryRecord(std::string_view(table).substr(
                               static_cast<std::size_t>(record - 1) * EntryRecord152.length,
                               EntryRecord152.length),
                           file.buffer());
        file.writeRecord(record);
    }
}

void rewriteFile(const DataDirectory& directory, const Survey& survey, int index,
                 Progress& progress) {
    const FileSurvey& found = survey.files[static_cast<std::size_t>(index)];
    const std::string name = survey.run.name(index);
    if (index > 0) progress.convertingFile(index);
    RecordFile file =
        RecordFile::open(directory, name, index == 0 ? TotalsColorsRecord : EntryRecord152,
                         index == 0 ? Presence::CreatedWhenMissing : Presence::Required);
    checkUnchanged(file, found);
    RewriteGuard guard(file, found);
    if (index == 0) {
        writeTotalsColors(file, survey.run);
    } else {
        convertEntryFile(file, survey.run.split.recordsOf(index));
    }
    // The batch's one sync is of the directory's file system: a file reached
    // through a link onto another is made durable on its own.
    if (file.status().st_dev != directory.device()) {
        const sys::Outcome synced = sys::syncFile(file.descriptor());
        if (!synced.ok()) failOn(DiskOperation::Sync, synced.error, FaultSite::DataSync, name);
    }
    guard.done();
}

}  // namespace

std::vector<int> filesToConvert(const Survey& survey,
                                const std::vector<FileProgress>* interrupted) {
    std::vector<int> files;
    for (int index = 0; index < survey.run.count(); ++index) {
        if (interrupted &&
            (*interrupted)[static_cast<std::size_t>(index)] == FileProgress::Rewritten)
            continue;
        files.push_back(index);
    }
    return files;
}

std::optional<Room> roomFor(const DataDirectory& directory, const Survey& survey,
                            const std::vector<int>& files, std::uint64_t journalSize) {
    const std::optional<DataDirectory::Space> space = directory.space();
    if (!space || files.empty()) return std::nullopt;
    Room room;
    room.free = space->free;
    room.sizeLimit = sys::fileSizeLimit();
    std::uint64_t largestHead = 0;
    for (int index : files) {
        largestHead = std::max<std::uint64_t>(
            largestHead, survey.files[static_cast<std::size_t>(index)].head.size());
        room.largestFile = std::max(room.largestFile, rewrittenLength(survey, index));
    }
    const std::uint64_t smallestJournal =
        manifestSize(static_cast<std::size_t>(survey.run.count())) + RecordFixed + largestHead;
    room.largestFile = std::max(room.largestFile, smallestJournal);
    const std::uint64_t journalBlocks = blocksOf(smallestJournal, space->blockSize);
    const std::uint64_t heldBlocks = blocksOf(journalSize, space->blockSize);
    room.needed = growthOf(survey, files, space->blockSize) +
                  (journalBlocks > heldBlocks ? journalBlocks - heldBlocks : 0) * space->blockSize;
    return room;
}

void checkRoom(const DataDirectory& directory, const Survey& survey, const std::vector<int>& files,
               std::uint64_t journalSize) {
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

void convertDirectory(const DataDirectory& directory, Progress& progress) {
    directory.lockForRun();
    Survey survey = surveyDirectory(directory);
    std::optional<Journal> journal = Journal::takeLeft(directory, survey);
    if (journal) {
        journal->settle(survey);
    } else {
        switch (dataStateOf(survey)) {
            case DataState::Release152: break;
            case DataState::Converted: return;  // by an earlier run: nothing to write
            case DataState::Mixed:
                fail(ErrorNumber::BadFileMode, FaultSite::MixedFiles, {},
                     "entry files of both releases, and no journal of a run: " +
                         mixedFilesOf(survey));
        }
    }
    const std::vector<int> files = filesToConvert(survey, journal ? &journal->progress() : nullptr);
    checkRoom(directory, survey, files, journal ? journal->fileSize() : 0);
    if (!journal) journal.emplace(Journal::create(directory, survey));

    for (std::span<const int> remaining(files); !remaining.empty();) {
        std::vector<int> batch = nextBatch(directory, *journal, survey, remaining);
        batch.resize(journal->saveBatch(batch, survey));
        for (int index : batch) rewriteFile(directory, survey, index, progress);
        journal->commitBatch();
        remaining = remaining.subspan(batch.size());
    }
    journal->finish();
}

}  // namespace upgrader
