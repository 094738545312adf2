#include "upgrader/run.h"

#include <algorithm>
#include <span>
#include <string>

#include "upgrader/backup.h"
#include "upgrader/checksum.h"
#include "upgrader/conversion.h"
#include "upgrader/disk_errors.h"
#include "upgrader/fault_sites.h"
#include "upgrader/plan.h"
#include "upgrader/record_file.h"
#include "upgrader/room.h"
#include "upgrader/run_record.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// The next batch: the first of the remaining files, as many as the journal may
// hold at once, its growth within half the disk's free space once the
// remaining files' own growth is set aside, and within the file-size limit;
// one file at the least. A disk with room takes the whole run in one batch.
std::vector<RunFile> nextBatch(const DataDirectory& directory, const Journal& journal,
                               const Survey& survey, std::span<const RunFile> remaining) {
    std::uint64_t allowed = sys::fileSizeLimit();
    if (const std::optional<DataDirectory::Space> space = directory.space()) {
        const std::uint64_t growth = growthOf(survey, remaining, space->blockSize);
        const std::uint64_t spare = space->free > growth ? space->free - growth : 0;
        allowed = std::min(allowed, journal.fileSize() + spare / 2);
    }
    std::vector<RunFile> batch;
    for (const RunFile file : remaining) {
        batch.push_back(file);
        if (batch.size() > 1 && journal.sizeWith(batch, survey) > allowed) {
            batch.pop_back();
            break;
        }
    }
    return batch;
}

[[noreturn]] void changedSince(const RecordFile& file) {
    fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, file.name(),
         "changed while the upgrader was working");
}

// The file the survey found, of the length it had then.
void checkSameFile(const RecordFile& file, const FileSurvey& found) {
    const auto length = static_cast<std::uint64_t>(file.status().st_size);
    const bool same = found.present
                          ? file.status().st_dev == found.device &&
                                file.status().st_ino == found.inode && length == found.length
                          : length == 0;
    if (!same) changedSince(file);
}

void writeTotalsRecord(RecordFile& totals, std::string_view rewrite) {
    totals.buffer().assign(rewrite);
    totals.writeRecord(1);
}

// Reverting, last: TVTOTCLR.DAT, the one the survey found, goes.
void removeSource(DataDirectory& directory, const Survey& survey) {
    const std::string name(TotalsColorsFileName);
    const OpenedFile source = directory.openFile(name, FaultSite::SourceRemove);
    if (source.status.st_dev != survey.removedSource.device ||
        source.status.st_ino != survey.removedSource.inode) {
        fail(ErrorNumber::BadFileMode, FaultSite::SourceRemove, name,
             "changed while the upgrader was working");
    }
    directory.remove(name, FaultSite::SourceRemove);
    directory.sync(FaultSite::SourceRemove);  // the revert's last step, after J6
}

// Reads the file's records with the layout they are in: every record is read
// before the first is written, as converting's longer records overwrite the
// next ones. They must be those the survey found, which the rewrite was made
// from (a record past the end reads as zero bytes).
void readEntryRecords(RecordFile& file, const FileSurvey& found, int fileRecords) {
    const std::string_view head = found.head;
    const std::size_t recordLength = file.buffer().shape().length;
    for (int record = 1; record <= fileRecords; ++record) {
        file.readRecord(record);
        const std::size_t at = static_cast<std::size_t>(record - 1) * recordLength;
        const std::string_view read = file.buffer().bytes();
        const std::string_view expected = at < head.size() ? head.substr(at, read.size()) : "";
        if (read.substr(0, expected.size()) != expected ||
            read.find_first_not_of('\0', expected.size()) != std::string_view::npos) {
            changedSince(file);
        }
    }
}

// Writes the records back in place, reformatted, with the layout of `shape`;
// what the rewrite leaves as it was past them is not written.
void writeEntryRecords(RecordFile& file, std::string_view rewrite, int fileRecords,
                       const RecordShape& shape) {
    file.setShape(shape);
    for (int record = 1; record <= fileRecords; ++record) {
        file.buffer().assign(
            rewrite.substr(static_cast<std::size_t>(record - 1) * shape.length, shape.length));
        file.writeRecord(record);
    }
}

// Reverting: a file exactly its release 2.0 records long is cut to its
// release 1.52 records. The bytes cut are the head's, which the journal holds.
void cutTo(RecordFile& file, std::uint64_t length) {
    if (length >= static_cast<std::uint64_t>(file.status().st_size)) return;
    const sys::Outcome cut = sys::truncateFile(file.descriptor(), static_cast<off_t>(length));
    if (!cut.ok()) failOn(DiskOperation::Write, cut.error, FaultSite::CutFile, file.name());
}

// A file the run makes where it is missing (TVTOTCLR.DAT, or an empty set's
// TV1.DAT), created as private as TVTOTDAT.DAT is, and as the data's owner's,
// not root's, where root converts a user's directory.
RecordFile openOrCreate(const DataDirectory& directory, const Survey& survey, RunFile runFile) {
    const std::string name = survey.run.name(runFile);
    RecordFile file(
        name,
        directory.openOrCreate(name, FaultSite::OpenFile, survey.dataOwnership.st_mode & 0666),
        survey.run.readShape(runFile));
    if (!survey.of(runFile).present && sys::effectiveUser() == 0) {
        const sys::Outcome owned = sys::changeOwner(file.descriptor(), survey.dataOwnership.st_uid,
                                                    survey.dataOwnership.st_gid);
        if (!owned.ok()) failOn(DiskOperation::Open, owned.error, FaultSite::OpenFile, name);
    }
    return file;
}

// `rewrite` holds the file's new bytes while it is written, one file at a time.
void rewriteFile(const DataDirectory& directory, const Survey& survey, KeptFiles& kept,
                 RunFile runFile, Progress& progress, std::string& rewrite) {
    const RunFiles& run = survey.run;
    const FileSurvey& found = survey.of(runFile);
    const std::string name = run.name(runFile);
    if (runFile.isEntry()) progress.convertingFile(runFile.entryNumber());
    // Kept open since the survey: a name of it gone since (another file
    // renamed over it, say) leaves it fewer links.
    std::optional<RecordFile> surveyed = kept.take(runFile);
    if (surveyed) {
        const nlink_t links = surveyed->status().st_nlink;
        surveyed->restat();
        if (surveyed->status().st_nlink < links) changedSince(*surveyed);
    }
    RecordFile file = surveyed ? std::move(*surveyed)
                      : run.createsIfMissing(runFile)
                          ? openOrCreate(directory, survey, runFile)
                          : RecordFile::open(directory, name, run.readShape(runFile));
    checkSameFile(file, found);
    const int fileRecords = runFile.isEntry() ? run.recordsOf(runFile) : 1;
    if (runFile.isEntry()) readEntryRecords(file, found, fileRecords);
    // Made again from the head, and checked against what the journal's manifest
    // records of it.
    run.rewriteInto(runFile, found.head, found.length, rewrite);
    if (crc32c(rewrite) != found.rewrittenChecksum) {
        fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, name,
             "its rewrite does not check out against the journal's record of it");
    }
    // From the first write on: a file changed by another program meanwhile is
    // refused above, before anything of it is written or put back.
    RewriteGuard guard(file, found);
    if (runFile.isTotals()) {
        writeTotalsRecord(file, rewrite);
    } else {
        // Cut first: a revert cut short is then shorter than its release 2.0
        // records and still shows their marks, as a conversion cut short is,
        // which no run takes for either release even without its journal.
        cutTo(file, rewrittenLength(survey, runFile));
        writeEntryRecords(file, rewrite, fileRecords, run.writeShape(runFile));
    }
    // The batch's one sync is of the directory's file system: a file reached
    // through a link onto another is made durable on its own (J4).
    if (file.status().st_dev != directory.device()) {
        const sys::Outcome synced = sys::syncFile(file.descriptor());
        if (!synced.ok()) failOn(DiskOperation::Sync, synced.error, FaultSite::DataSync, name);
    }
    guard.done();
}

// The plan's rewrite carried out, under the lock.
void carryOutRewrite(DataDirectory& directory, Progress& progress, Rewrite& plan, KeptFiles& kept) {
    // What an interrupted run left is taken now, under the run's own lock, and
    // checked against the files again.
    std::optional<Journal> journal =
        plan.interrupted ? Journal::takeLeft(directory, plan.survey) : std::nullopt;
    // Putting back may replace what the survey opened.
    if (plan.interrupted) kept.clear();
    if (plan.interrupted) {
        if (!journal || journal->progress() != *plan.interrupted) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, JournalFileName,
                 "changed while the upgrader was working");
        }
    }
    // The files as the run takes them: put back first, where an interrupted run
    // left some in rewrite.
    const Survey survey =
        journal ? journal->settle(std::move(plan.survey)) : std::move(plan.survey);
    // A revert stopped before its last step has only that left.
    if (!journal && plan.files.empty()) {
        if (plan.removesSource) removeSource(directory, survey);
        return;
    }
    if (!journal) journal.emplace(Journal::create(directory, survey, plan.files));
    std::string rewrite;
    for (std::span<const RunFile> remaining(plan.files); !remaining.empty();) {
        std::vector<RunFile> batch = nextBatch(directory, *journal, survey, remaining);
        // Where the journal could not take it all, a smaller batch.
        const std::size_t taken = journal->saveBatch(batch, survey);
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(taken), batch.end());
        for (const RunFile file : batch)
            rewriteFile(directory, survey, kept, file, progress, rewrite);
        journal->commitBatch();
        remaining = remaining.subspan(batch.size());
    }
    journal->finish(recordOf(survey, plan.files).encode());
    if (plan.removesSource) removeSource(directory, survey);
}

// The lock, the plan, and the plan carried out.
bool carryOut(DataDirectory& directory, Progress& progress, const Way& way,
              const std::optional<std::vector<RunFile>>& asked, const RunOptions& options) {
    directory.lockForRun(options.wait);
    KeptFiles kept;
    RunPlan plan = planForRun(directory, way, kept);
    return std::visit(
        Visit{[](NothingToDo&) { return false; },
              [](Refusal& refusal) -> bool { throw refusal.error; },
              [&](Rewrite& rewrite) {
                  // Another program changed the directory between the question and the lock.
                  if (asked && *asked != rewrite.files) {
                      fail(ErrorNumber::BadFileMode, FaultSite::ChangedSinceAsked, ".",
                           "changed since you were asked, so nothing was written: run it again "
                           "to be asked about the files as they are");
                  }
                  if (options.backup) {
                      // The backup's paths are the user's, not names in the directory.
                      try {
                          backUp(directory, *options.backup);
                      } catch (const console::FatalError& failed) {
                          throw failed.outsideDirectory();
                      }
                  }
                  carryOutRewrite(directory, progress, rewrite, kept);
                  return true;
              }},
        plan.outcome);
}

}  // namespace

bool rewriteDirectory(DataDirectory& directory, Progress& progress, const Way& way,
                      const std::optional<std::vector<RunFile>>& asked, const RunOptions& options) {
    try {
        return carryOut(directory, progress, way, asked, options);
    } catch (const console::FatalError& error) {
        throw error.inDirectory(directory.path());
    }
}

void checkDirectory(const std::string& path) { DataDirectory::open(path); }

}  // namespace upgrader
