#include "upgrader/journal.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "upgrader/checksum.h"
#include "upgrader/disk_errors.h"
#include "upgrader/fault_sites.h"
#include "upgrader/little_endian.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// The manifest's magic tells which way its run went.
constexpr std::size_t MagicSize = Converting.journalMagic.size();
constexpr std::string_view RecordMagic = "TVSV";
// The length recorded for a TVTOTCLR.DAT that could not be read.
constexpr std::uint64_t UnreadableLength = ~std::uint64_t(0);

// What the manifest holds of one file.
struct FileEntry {
    std::uint64_t originalLength;
    std::uint32_t headChecksum;
    std::uint32_t rewrittenChecksum;
};

struct Manifest {
    const Way* way;
    std::string totalsFields;
    std::vector<FileEntry> files;
};

// A file the run does not write is one its rewrite leaves as it is.
Manifest manifestOf(const Survey& survey, const std::vector<RunFile>& written) {
    Manifest manifest{survey.run.way, survey.run.totalsFields, {}};
    for (const RunFile file : survey.run.all()) {
        const FileSurvey& found = survey.of(file);
        const bool writes = std::find(written.begin(), written.end(), file) != written.end();
        manifest.files.push_back({found.readable ? found.length : UnreadableLength,
                                  found.headChecksum,
                                  writes ? found.rewrittenChecksum : found.headChecksum});
    }
    return manifest;
}

std::string encodeManifest(const Manifest& manifest) {
    std::string out(manifest.way->journalMagic);
    out += manifest.totalsFields;
    putLittleEndian(out, manifest.files.size(), 2);
    for (const FileEntry& file : manifest.files) {
        putLittleEndian(out, file.originalLength, 8);
        putLittleEndian(out, file.headChecksum, 4);
        putLittleEndian(out, file.rewrittenChecksum, 4);
    }
    putLittleEndian(out, crc32c(out), 4);
    return out;
}

std::optional<Manifest> decodeManifest(std::string_view bytes) {
    LittleEndianReader reader(bytes);
    if (!reader.has(ManifestFixed)) return std::nullopt;
    const Way* way = wayWithMagic(reader.take(MagicSize));
    if (way == nullptr) return std::nullopt;
    Manifest manifest{way, std::string(reader.take(TotalsRecord.length)), {}};
    const auto count = static_cast<std::size_t>(reader.number(2));
    if (count > MostRunFiles || !reader.has(ManifestPerFile * count + 4)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        FileEntry file{};
        file.originalLength = reader.number(8);
        file.headChecksum = static_cast<std::uint32_t>(reader.number(4));
        file.rewrittenChecksum = static_cast<std::uint32_t>(reader.number(4));
        manifest.files.push_back(file);
    }
    const std::size_t checked = reader.at();
    if (reader.number(4) != crc32c(bytes.substr(0, checked))) return std::nullopt;
    return manifest;
}

// A record's fixed part: the magic, the file index and the head's length; the
// head follows it.
std::string recordStart(int index, std::string_view head) {
    std::string out(RecordMagic);
    putLittleEndian(out, static_cast<std::uint64_t>(index), 2);
    putLittleEndian(out, head.size(), 4);
    return out;
}

// Every record in `bytes` that may be whole, by file index: the magic, and as
// many bytes as it says. Nothing in it is believed until its head's checksum is
// the manifest's (a damaged record's is not); each place the magic stands is
// tried, so that damage hides no record after it.
std::multimap<int, std::string_view> recordsIn(std::string_view bytes) {
    std::multimap<int, std::string_view> records;
    for (std::size_t at = bytes.find(RecordMagic); at != std::string_view::npos;
         at = bytes.find(RecordMagic, at + 1)) {
        LittleEndianReader reader(bytes.substr(at));
        if (!reader.has(RecordFixed)) break;
        reader.take(RecordMagic.size());
        const int index = static_cast<int>(reader.number(2));
        const auto length = static_cast<std::size_t>(reader.number(4));
        if (length > LargestHead || !reader.has(length)) continue;
        records.emplace(index, reader.take(length));
    }
    return records;
}

// Whether the file's bytes are what an interrupted rewrite leaves: each byte of
// the head its old one or its rewrite's, or a zero byte past the old length
// that a power loss left of a file that grew; its length the old one, the new
// one, or one between.
bool fitsInterruptedRewrite(const FileSurvey& now, std::uint64_t originalLength,
                            std::uint64_t newLength, std::string_view saved,
                            std::string_view rewritten) {
    if (now.length < std::min(originalLength, newLength) ||
        now.length > std::max(originalLength, newLength)) {
        return false;
    }
    for (std::size_t i = 0; i < now.head.size(); ++i) {
        const bool written = i < rewritten.size() && now.head[i] == rewritten[i];
        if (i < saved.size()) {
            if (now.head[i] != saved[i] && !written) return false;
        } else if (i >= originalLength) {
            if (now.head[i] != '\0' && !written) return false;
        }
    }
    return true;
}

// Writes the old head back and cuts the file to its old length.
sys::Outcome putBack(int fd, std::uint64_t originalLength, std::string_view head) {
    sys::Outcome done = sys::writeAllAt(fd, head.data(), head.size(), 0);
    if (done.ok()) done = sys::truncateFile(fd, static_cast<off_t>(originalLength));
    return done;
}

// A journal an interrupted run left, checked against every file of the survey.
struct CheckedJournal {
    std::size_t manifestSize;
    std::vector<FileProgress> progress;
    std::vector<std::optional<SavedHead>> savedHeads;  // of the partly rewritten files
};

[[noreturn]] void refuse(std::string_view why) {
    fail(ErrorNumber::BadFileMode, FaultSite::JournalRefused, JournalFileName, why);
}

// The manifest, checked as a whole and against the run it would finish.
Manifest manifestFor(std::string_view bytes, const RunFiles& run) {
    std::optional<Manifest> manifest = decodeManifest(bytes);
    if (!manifest) refuse("damaged: its record of the run does not check out");
    if (manifest->way != run.way) refuse(manifest->way->finishThisJournal);
    if (manifest->totalsFields != run.totalsFields ||
        manifest->files.size() != static_cast<std::size_t>(run.count())) {
        refuse("the journal of another data set");
    }
    return std::move(*manifest);
}

// The head the file had, from a record whose checksum is the manifest's; an
// empty head needs none.
std::optional<std::string_view> savedHeadOf(int index, const FileEntry& entry,
                                            std::uint64_t headLength,
                                            const std::multimap<int, std::string_view>& records) {
    if (headLength == 0) return std::string_view();
    const auto [first, last] = records.equal_range(index);
    for (auto record = first; record != last; ++record) {
        if (record->second.size() == headLength && crc32c(record->second) == entry.headChecksum) {
            return record->second;
        }
    }
    return std::nullopt;
}

// How far the file got, from its own bytes; the head to put it back with where
// it is partly rewritten. A file in none of the journal's three states is refused.
FileProgress progressOf(const RunFiles& run, RunFile file, const FileEntry& entry,
                        const FileSurvey& now, const std::multimap<int, std::string_view>& records,
                        std::optional<SavedHead>& savedHead) {
    // Derived data, written anew whatever it holds: a TVTOTCLR.DAT that could not
    // be read, or that is not there (removed since, perhaps).
    if (run.isDerived(file) &&
        (entry.originalLength == UnreadableLength || !now.readable || !now.present)) {
        return FileProgress::Untouched;
    }
    const std::uint64_t rewrite = run.rewriteLength(file);
    const std::uint64_t newLength = run.rewrittenLength(file, entry.originalLength);
    if (now.length == newLength && now.head.size() == std::min(newLength, rewrite) &&
        now.headChecksum == entry.rewrittenChecksum) {
        return FileProgress::Rewritten;
    }
    if (now.length == entry.originalLength && now.headChecksum == entry.headChecksum) {
        return FileProgress::Untouched;
    }
    const std::optional<std::string_view> saved =
        savedHeadOf(file.index(), entry, std::min(entry.originalLength, rewrite), records);
    if (!saved || !fitsInterruptedRewrite(now, entry.originalLength, newLength, *saved,
                                          run.rewritten(file, *saved, entry.originalLength))) {
        fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, run.name(file),
             "neither as the interrupted run found it nor as it leaves it");
    }
    savedHead = SavedHead{std::string(*saved), entry.originalLength};
    return FileProgress::InRewrite;
}

CheckedJournal checkJournal(std::string_view bytes, const Survey& survey) {
    const Manifest manifest = manifestFor(bytes, survey.run);
    CheckedJournal checked{manifestSize(manifest.files.size()), {}, {}};
    const std::multimap<int, std::string_view> records =
        recordsIn(bytes.substr(checked.manifestSize));
    for (const RunFile file : survey.run.all()) {
        std::optional<SavedHead>& savedHead = checked.savedHeads.emplace_back();
        checked.progress.push_back(progressOf(survey.run, file, manifest.files[file.slot()],
                                              survey.of(file), records, savedHead));
    }
    return checked;
}

// The journal's bytes, unless it is larger than any run writes.
std::string contentOf(const OpenedFile& journal) {
    if (static_cast<std::uint64_t>(journal.status.st_size) > JournalLimit) {
        refuse("larger than any run writes");
    }
    std::string bytes(static_cast<std::size_t>(journal.status.st_size), '\0');
    const sys::Outcome read = sys::readAllAt(journal.fd.get(), bytes.data(), bytes.size(), 0);
    if (!read.ok())
        failOn(DiskOperation::Read, read.error, FaultSite::RecoveryRead, JournalFileName);
    bytes.resize(static_cast<std::size_t>(read.value));
    return bytes;
}

// A journal that cannot grow: a full disk, a quota, a file-size limit.
bool journalFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

[[noreturn]] void runInProgress() {
    fail(ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
         "another upgrader is working on this directory");
}

}  // namespace

Journal::Journal(DataDirectory& directory, sys::UniqueFd fd, std::size_t manifestSize,
                 std::vector<FileProgress> progress, JournalStage stage)
    : directory_(&directory),
      fd_(std::move(fd)),
      manifestSize_(manifestSize),
      progress_(std::move(progress)),
      stage_(stage) {}

Journal::~Journal() {
    if (!fd_.valid() || stage_ != JournalStage::Making) return;
    fd_.reset();
    // One left behind holds nothing, and the next run removes it.
    static_cast<void>(
        sys::removeAt(directory_->descriptor(), std::string(NewJournalFileName).c_str()));
}

Journal Journal::create(DataDirectory& directory, const Survey& survey,
                        const std::vector<RunFile>& files) {
    // One that never took its name holds no saved bytes: the run that made it
    // wrote nothing.
    directory.removeIfThere(NewJournalFileName, FaultSite::JournalOpen);
    OpenedFile opened = *directory.openJournal(NewJournalFileName, O_RDWR | O_CREAT | O_EXCL,
                                               FaultSite::JournalOpen, survey.dataOwnership.st_uid);
    // Held until the run ends, so that --status can tell a run in progress; a
    // file system without such locks still has the directory's lock.
    static_cast<void>(sys::lockForWriting(opened.fd.get()));
    const std::string manifest = encodeManifest(manifestOf(survey, files));
    Journal journal(directory, std::move(opened.fd), manifest.size(),
                    std::vector<FileProgress>(static_cast<std::size_t>(survey.run.count()),
                                              FileProgress::Untouched),
                    JournalStage::Making);
    sys::Outcome done = sys::writeAllAt(journal.fd_.get(), manifest.data(), manifest.size(), 0);
    if (!done.ok())
        failOn(DiskOperation::Write, done.error, FaultSite::JournalOpen, NewJournalFileName);
    done = sys::syncFile(journal.fd_.get());  // J2
    if (!done.ok())
        failOn(DiskOperation::Sync, done.error, FaultSite::JournalSync, NewJournalFileName);
    directory.rename(NewJournalFileName, JournalFileName, FaultSite::JournalSync);
    journal.stage_ = JournalStage::InPlace;  // from here the record of a run: it stays
    return journal;
}

std::optional<Journal> Journal::takeLeft(DataDirectory& directory, const Survey& survey) {
    std::optional<OpenedFile> opened = directory.openJournal(
        JournalFileName, O_RDWR, FaultSite::RecoveryRead, survey.dataOwnership.st_uid);
    if (!opened) return std::nullopt;
    const sys::Outcome locked = sys::lockForWriting(opened->fd.get());
    if (!locked.ok() && (locked.error == EAGAIN || locked.error == EACCES)) runInProgress();
    CheckedJournal checked = checkJournal(contentOf(*opened), survey);
    Journal journal(directory, std::move(opened->fd), checked.manifestSize,
                    std::move(checked.progress), JournalStage::NameDurable);
    journal.savedHeads_ = std::move(checked.savedHeads);
    return journal;
}

std::optional<Journal::Examined> Journal::examine(const DataDirectory& directory,
                                                  const Survey& survey) {
    std::optional<OpenedFile> opened = directory.openJournal(
        JournalFileName, O_RDONLY, FaultSite::RecoveryRead, survey.dataOwnership.st_uid);
    if (!opened) return std::nullopt;
    bool held = false;
    // Where the lock cannot be tested, the journal is checked as a left one.
    static_cast<void>(sys::testWriteLock(opened->fd.get(), held));
    if (held) return Examined{true, {}, 0};
    return Examined{false, checkJournal(contentOf(*opened), survey).progress,
                    static_cast<std::uint64_t>(opened->status.st_size)};
}

std::uint64_t Journal::fileSize() const {
    struct stat status {};
    if (!sys::statFile(fd_.get(), &status).ok()) return manifestSize_;
    return static_cast<std::uint64_t>(status.st_size);
}

Survey Journal::settle(Survey survey) {
    for (const RunFile runFile : survey.run.all()) {
        const std::size_t at = runFile.slot();
        if (progress_[at] != FileProgress::InRewrite) continue;
        const std::string name = survey.run.name(runFile);
        FileSurvey& found = survey.of(runFile);
        OpenedFile file = directory_->openFile(name, FaultSite::RecoveryRestore);
        // The file the survey checked, not one put in its name since.
        if (file.status.st_dev != found.device || file.status.st_ino != found.inode) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, name,
                 "replaced while the upgrader looked at it");
        }
        const SavedHead& saved = *savedHeads_[at];
        const sys::Outcome done = putBack(file.fd.get(), saved.length, saved.head);
        if (!done.ok()) failOn(DiskOperation::Write, done.error, FaultSite::RecoveryRestore, name);
        found.length = saved.length;
        setHead(survey.run, runFile, found, saved.head);
        progress_[at] = FileProgress::Untouched;
    }
    savedHeads_.clear();
    // What the interrupted run rewrote may not be on the disk yet (J5).
    directory_->syncAll(FaultSite::RecoveryRestore);
    stage_ = JournalStage::NameDurable;
    return survey;
}

std::uint64_t Journal::sizeWith(const std::vector<RunFile>& files, const Survey& survey) const {
    std::uint64_t size = manifestSize_;
    for (const RunFile file : files) size += RecordFixed + survey.of(file).head.size();
    return size;
}

std::size_t Journal::saveBatch(const std::vector<RunFile>& files, const Survey& survey) {
    std::size_t taken = files.size();
    for (;;) {
        // Each record's fixed part, then the head as the survey read it: no
        // copy of the heads is made.
        std::vector<std::string> starts;
        starts.reserve(taken);
        std::vector<iovec> pieces;
        for (std::size_t i = 0; i < taken; ++i) {
            const FileSurvey& found = survey.of(files[i]);
            if (!found.readable || found.head.empty()) continue;
            starts.push_back(recordStart(files[i].index(), found.head));
            pieces.push_back({starts.back().data(), starts.back().size()});
            pieces.push_back({const_cast<char*>(found.head.data()), found.head.size()});
        }
        // Written over the last batch's records, whose files are durable by now;
        // what is left of them beyond this batch's is never needed again.
        const sys::Outcome written =
            sys::writeAllAtV(fd_.get(), std::move(pieces), static_cast<off_t>(manifestSize_));
        // J3; the first sync also makes the journal's name durable.
        const sys::Outcome done = !written.ok() ? written
                                  : stage_ == JournalStage::NameDurable
                                      ? sys::syncFile(fd_.get())
                                      : sys::syncFileSystem(directory_->descriptor());
        if (done.ok()) break;
        // A file system may tell of a full disk only at the sync.
        if (!journalFull(done.error) || taken == 1) {
            if (written.ok()) {
                failOn(DiskOperation::Sync, done.error, FaultSite::JournalSync, JournalFileName);
            }
            failOn(DiskOperation::Write, done.error, FaultSite::JournalWrite, JournalFileName);
        }
        taken = (taken + 1) / 2;  // a smaller batch may fit
    }
    stage_ = JournalStage::NameDurable;
    return taken;
}

void Journal::commitBatch() {
    directory_->syncAll(FaultSite::DataSync);  // J4
    stage_ = JournalStage::NameDurable;
}

void Journal::finish(std::string_view record) {
    // Renamed before a byte of it changes: a crash then leaves the journal whole
    // or the record, never a journal that checks out as neither.
    const std::string recordName(RunRecordFileName);
    const sys::Outcome renamed = sys::replaceAt(
        directory_->descriptor(), std::string(JournalFileName).c_str(), recordName.c_str());
    if (renamed.ok()) {
        // A record cut short by a crash is damaged, and only ignored.
        const sys::Outcome written = sys::writeAllAt(fd_.get(), record.data(), record.size(), 0);
        if (written.ok())
            static_cast<void>(sys::truncateFile(fd_.get(), static_cast<off_t>(record.size())));
        fd_.reset();
    } else {
        fd_.reset();
        directory_->remove(JournalFileName, FaultSite::JournalRemove);
        // An earlier run's record no longer tells of the last run.
        static_cast<void>(sys::removeAt(directory_->descriptor(), recordName.c_str()));
    }
    directory_->sync(FaultSite::JournalRemove);  // J6
}

RewriteGuard::~RewriteGuard() {
    if (done_ || !found_.readable) return;
    // One that cannot be put back now is put back by the next run, from the journal.
    static_cast<void>(putBack(file_.descriptor(), found_.length, found_.head));
}

}  // namespace upgrader
