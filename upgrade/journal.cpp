#include "upgrade/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "upgrade/checksum.h"
#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

using console::ErrorNumber;

const std::string JournalPath(JournalFileName);
constexpr std::string_view JournalName = JournalFileName;

constexpr std::string_view SlotMagic = "TVUPGJ02";
constexpr std::size_t SlotSize = 64;
constexpr std::size_t SlotChecked = 60;  // the bytes under the slot's checksum
// Each slot in a sector of its own: a torn write of one never harms the other.
constexpr off_t SlotOffsets[2] = {0, 512};
constexpr off_t BatchOffset = 1024;
constexpr std::string_view RecordMagic = "TVSV";
// A record without its saved bytes: magic, batch, index, device, inode, original
// length, rewrite length, saved flag, saved length, checksum.
constexpr std::size_t RecordFixed = 4 + 8 + 2 + 8 + 8 + 8 + 8 + 1 + 8 + 4;

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads little-endian numbers from the front of a text, as far as it goes.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t count) const { return at_ + count <= bytes_.size(); }
    std::uint64_t number(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint64_t(static_cast<std::uint8_t>(bytes_[at_ + std::size_t(i)]))
                     << (8 * i);
        }
        at_ += static_cast<std::size_t>(count);
        return value;
    }
    std::string_view take(std::size_t count) {
        const std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }
    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

struct Slot {
    std::uint64_t sequence;
    std::string totalsRecord;
    int done;
};

std::string encodeSlot(const Slot& slot) {
    std::string out(SlotMagic);
    put(out, slot.sequence, 8);
    out += slot.totalsRecord;
    put(out, static_cast<std::uint64_t>(slot.done), 2);
    out.resize(SlotChecked, '\0');
    put(out, crc32c(out), 4);
    return out;
}

std::optional<Slot> decodeSlot(std::string_view bytes) {
    if (bytes.size() < SlotSize || !bytes.starts_with(SlotMagic)) return std::nullopt;
    Reader reader(bytes.substr(0, SlotSize));
    reader.take(SlotMagic.size());
    Slot slot;
    slot.sequence = reader.number(8);
    slot.totalsRecord = reader.take(TotalsRecord.length);
    slot.done = static_cast<int>(reader.number(2));
    reader.take(SlotChecked - reader.at());
    if (reader.number(4) != crc32c(bytes.substr(0, SlotChecked))) return std::nullopt;
    return slot;
}

// What one record of a batch holds.
struct SavedRecord {
    std::uint64_t batch = 0;
    int index = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t originalLength = 0;
    std::uint64_t rewriteLength = 0;
    std::optional<std::string> saved;
};

// Appends the member's record to `out`.
void encodeRecord(std::uint64_t batch, const Batch::Member& member, std::uint64_t rewriteLength,
                  std::string& out) {
    const std::size_t start = out.size();
    out += RecordMagic;
    put(out, batch, 8);
    put(out, static_cast<std::uint64_t>(member.index), 2);
    put(out, static_cast<std::uint64_t>(member.file.status().st_dev), 8);
    put(out, static_cast<std::uint64_t>(member.file.status().st_ino), 8);
    put(out, member.originalLength, 8);
    put(out, rewriteLength, 8);
    put(out, member.saved ? 1 : 0, 1);
    put(out, member.saved ? member.saved->size() : 0, 8);
    if (member.saved) out += *member.saved;
    put(out, crc32c(std::string_view(out).substr(start)), 4);
}

// The record at the start of `bytes`, and its length; nothing unless it is whole
// and its checksum holds.
std::optional<std::pair<SavedRecord, std::size_t>> decodeRecord(std::string_view bytes) {
    Reader reader(bytes);
    if (!reader.has(RecordFixed) || reader.take(RecordMagic.size()) != RecordMagic) {
        return std::nullopt;
    }
    SavedRecord record;
    record.batch = reader.number(8);
    record.index = static_cast<int>(reader.number(2));
    record.device = reader.number(8);
    record.inode = reader.number(8);
    record.originalLength = reader.number(8);
    record.rewriteLength = reader.number(8);
    const bool saved = reader.number(1) == 1;
    const std::uint64_t savedLength = reader.number(8);
    if (savedLength > BatchLimit || !reader.has(static_cast<std::size_t>(savedLength) + 4)) {
        return std::nullopt;
    }
    const std::string_view savedBytes = reader.take(static_cast<std::size_t>(savedLength));
    const std::size_t checked = reader.at();
    if (reader.number(4) != crc32c(bytes.substr(0, checked))) return std::nullopt;
    if (saved) record.saved = std::string(savedBytes);
    return std::pair{record, reader.at()};
}

// The records of one batch. The first record that is not whole ends it (a power
// loss took it, or it was never written); valid records of the same batch after
// it are kept apart: they prove nothing was written yet, or that the journal
// was damaged after the fact.
struct BatchRecords {
    std::vector<SavedRecord> pending;
    std::vector<SavedRecord> afterDamage;
};

BatchRecords readBatch(std::string_view bytes, std::uint64_t batch) {
    BatchRecords records;
    std::size_t at = 0;
    bool damaged = false;
    while (at < bytes.size()) {
        const auto decoded = decodeRecord(bytes.substr(at));
        if (!decoded || decoded->first.batch != batch) {
            // Look for the next record that may stand after the damage.
            damaged = true;
            at = bytes.find(RecordMagic, at + 1);
            if (at == std::string_view::npos) break;
            continue;
        }
        (damaged ? records.afterDamage : records.pending).push_back(decoded->first);
        at += decoded->second;
    }
    return records;
}

bool isOriginal(std::string_view now, std::uint64_t originalLength, std::string_view saved) {
    return now.size() == originalLength && now.starts_with(saved);
}

// Whether the file's bytes are what an interrupted rewrite leaves: each byte its
// saved original's or its conversion's, or a zero byte past the old length; the
// old length at least, and no longer than the rewrite makes it.
bool fitsInterruptedRewrite(std::string_view now, std::uint64_t originalLength,
                            std::string_view saved, std::string_view converted) {
    const std::uint64_t longest = std::max<std::uint64_t>(originalLength, converted.size());
    if (now.size() < originalLength || now.size() > longest) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const bool written = i < converted.size() && now[i] == converted[i];
        if (i < saved.size()) {
            if (now[i] != saved[i] && !written) return false;
        } else if (i >= originalLength) {
            if (now[i] != '\0' && !written) return false;
        }  // else a tail that no rewrite reaches
    }
    return true;
}

// Writes the saved bytes back and cuts the file to its old length, durably;
// nothing when it already holds them.
sys::Outcome putBack(int fd, std::uint64_t originalLength, std::string_view saved) {
    sys::FileStart start;
    sys::Outcome done = sys::readFileStart(fd, saved.size(), start);
    if (done.ok() && start.length == originalLength && start.bytes == saved) return done;
    done = sys::writeAllAt(fd, saved.data(), saved.size(), 0);
    if (done.ok()) done = sys::truncateFile(fd, static_cast<off_t>(originalLength));
    if (done.ok()) done = sys::syncFile(fd);
    return done;
}

bool sameFile(const RecordFile& file, const SavedRecord& record) {
    return static_cast<std::uint64_t>(file.status().st_dev) == record.device &&
           static_cast<std::uint64_t>(file.status().st_ino) == record.inode;
}

const RecordShape& shapeOf(int index) { return index == 0 ? TotalsColorsRecord : EntryRecord20; }

// The whole of the file, as far as a rewrite may have made it long.
std::string contentOf(const RecordFile& file, std::uint64_t longest) {
    sys::FileStart start;
    const sys::Outcome read =
        sys::readFileStart(file.descriptor(), static_cast<std::size_t>(longest) + 1, start);
    if (!read.ok()) failOn(DiskOperation::Read, read.error, FaultSite::RecoveryRead, file.name());
    return std::move(start.bytes);
}

// A journal that cannot grow: a full disk, a quota, a file-size limit.
bool journalFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Removes the journal file, durably: its name gone from the directory on the disk.
void removeJournal() {
    sys::Outcome done = sys::removeFile(JournalPath.c_str());
    if (done.ok()) done = sys::syncDirectory(".");
    if (!done.ok())
        failOn(DiskOperation::Remove, done.error, FaultSite::JournalRemove, JournalName);
}

// What an interrupted run left, checked against `run`: the journal, its slot in
// force, the records of its batch in progress, and the files of that batch that
// must be put back. Nothing when the journal holds no valid slot. A journal that
// does not fit is refused with a fatal error.
struct LeftJournal {
    sys::UniqueFd fd;
    Slot slot;
    BatchRecords batch;
    std::vector<std::pair<RecordFile, const SavedRecord*>> toPutBack;
};

std::optional<LeftJournal> readLeftJournal(const RunFiles& run, int access) {
    const sys::Outcome opened =
        sys::openFile(JournalPath.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!opened.ok() && opened.error == ELOOP) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, JournalName,
             "a symbolic link");
    }
    if (!opened.ok())
        failOn(DiskOperation::Open, opened.error, FaultSite::RecoveryRead, JournalName);
    sys::UniqueFd fd(static_cast<int>(opened.value));
    struct stat info {};
    sys::Outcome done = sys::statFile(fd.get(), &info);
    if (!done.ok()) failOn(DiskOperation::Read, done.error, FaultSite::RecoveryRead, JournalName);
    if (!S_ISREG(info.st_mode)) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, JournalName,
             "not a regular file");
    }
    // Larger than any run writes: not read at all.
    if (static_cast<std::uint64_t>(info.st_size) > JournalLimit) {
        fail(ErrorNumber::BadFileMode, FaultSite::JournalRefused, JournalName,
             "larger than any run writes");
    }
    sys::FileStart content;
    done = sys::readFileStart(fd.get(), JournalLimit, content);
    if (!done.ok()) failOn(DiskOperation::Read, done.error, FaultSite::RecoveryRead, JournalName);
    const std::string_view bytes = content.bytes;

    std::optional<Slot> slot;
    for (off_t offset : SlotOffsets) {
        if (static_cast<std::size_t>(offset) >= bytes.size()) continue;
        const std::optional<Slot> candidate =
            decodeSlot(bytes.substr(static_cast<std::size_t>(offset)));
        if (candidate && (!slot || candidate->sequence > slot->sequence)) slot = candidate;
    }
    if (!slot) return std::nullopt;
    // Another data set, or a journal no run of this tool wrote.
    if (slot->totalsRecord != run.totalsRecord || slot->done > run.count()) {
        fail(ErrorNumber::BadFileMode, FaultSite::JournalRefused, JournalName,
             "the journal of another data set");
    }

    LeftJournal left{std::move(fd), *slot, {}, {}};
    const BatchRecords& batch = left.batch =
        readBatch(bytes.size() > BatchOffset ? bytes.substr(BatchOffset) : std::string_view(),
                  slot->sequence);
    std::set<int> indexes;
    for (const SavedRecord& record : batch.pending) {
        const bool inBatch =
            record.index >= slot->done && record.index < run.count() &&
            indexes.insert(record.index).second &&
            record.rewriteLength == run.rewriteLength(record.index) &&
            (!record.saved ||
             record.saved->size() == std::min(record.originalLength, record.rewriteLength)) &&
            (record.saved || record.index == 0);
        if (!inBatch) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalRefused, JournalName,
                 "a record no run writes");
        }
    }

    // Every file is checked before any is put back: a journal that does not fit
    // changes nothing.
    for (const SavedRecord& record : batch.pending) {
        RecordFile file = RecordFile::open(run.name(record.index), shapeOf(record.index));
        if (!sameFile(file, record)) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, file.name(),
                 "not the file the interrupted run was rewriting");
        }
        if (!record.saved) continue;  // derived data, written anew
        const std::string now =
            contentOf(file, std::max(record.originalLength, record.rewriteLength));
        if (isOriginal(now, record.originalLength, *record.saved)) continue;
        if (!fitsInterruptedRewrite(now, record.originalLength, *record.saved,
                                    run.converted(record.index, *record.saved))) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalMismatch, file.name(),
                 "changed since the interrupted run");
        }
        left.toPutBack.emplace_back(std::move(file), &record);
    }
    // Records after a damaged one were written with it, before its sync: their
    // files cannot have been touched. One that was means the journal was damaged
    // after the fact.
    for (const SavedRecord& record : batch.afterDamage) {
        if (record.index < 0 || record.index >= run.count() || !record.saved) continue;
        const RecordFile file = RecordFile::open(run.name(record.index), shapeOf(record.index));
        const std::string now =
            contentOf(file, std::max(record.originalLength, record.rewriteLength));
        if (sameFile(file, record) && !isOriginal(now, record.originalLength, *record.saved)) {
            fail(ErrorNumber::BadFileMode, FaultSite::JournalRefused, JournalName,
                 "damaged after it was written");
        }
    }
    return left;
}

}  // namespace

std::string RunFiles::name(int index) const {
    return index == 0 ? std::string(TotalsColorsFileName) : entryFileName(index);
}

std::uint64_t RunFiles::rewriteLength(int index) const {
    if (index == 0) return TotalsColorsRecord.length;
    return static_cast<std::uint64_t>(split.recordsOf(index)) * EntryRecord20.length;
}

std::string RunFiles::converted(int index, std::string_view original) const {
    if (index == 0) return totalsColorsRecord(totalsRecord);
    return convertedEntryBytes(original, split.recordsOf(index));
}

Batch::Batch(Journal& journal, std::vector<Member> members)
    : journal_(&journal), members_(std::move(members)) {}

Batch::Batch(Batch&& other) noexcept
    : journal_(other.journal_),
      members_(std::move(other.members_)),
      open_(std::exchange(other.open_, false)) {}

Batch::~Batch() {
    if (!open_) return;
    // Unwinding from a failure: the files go back as they were. One that cannot
    // is put back by the next run, from the journal, which stays.
    for (Member& member : members_) {
        if (member.saved) putBack(member.file.descriptor(), member.originalLength, *member.saved);
    }
}

void Batch::commit() {
    // One sync for each file system the batch's files are on.
    std::set<dev_t> synced;
    for (const Member& member : members_) {
        if (!synced.insert(member.file.status().st_dev).second) continue;
        const sys::Outcome outcome = sys::syncFileSystem(member.file.descriptor());
        if (!outcome.ok()) {
            failOn(DiskOperation::Sync, outcome.error, FaultSite::DataSync, member.file.name());
        }
    }
    // The new content is durable: nothing of it is put back from here on, whether
    // or not the slot that counts it reaches the disk (if not, the next run puts
    // the files back and converts them again).
    open_ = false;
    journal_->done_ += static_cast<int>(members_.size());
    journal_->writeSlot(FaultSite::SlotWrite);
}

Journal::Journal(sys::UniqueFd fd, const RunFiles& run, std::uint64_t sequence, int done)
    : fd_(std::move(fd)), run_(&run), sequence_(sequence), done_(done) {}

Journal::~Journal() {
    if (!fd_.valid() || batchBegun_) return;
    fd_.reset();
    sys::removeFile(JournalPath.c_str());
}

bool Journal::present() {
    struct stat info {};
    return sys::statLink(JournalPath.c_str(), &info).ok();
}

void Journal::writeSlot(FaultSite site) {
    const std::uint64_t next = sequence_ + 1;
    const std::string slot = encodeSlot({next, run_->totalsRecord, done_});
    sys::Outcome done = sys::writeAllAt(fd_.get(), slot.data(), slot.size(), SlotOffsets[next % 2]);
    if (!done.ok()) failOn(DiskOperation::Write, done.error, site, JournalName);
    done = sys::syncFile(fd_.get());
    if (!done.ok()) failOn(DiskOperation::Sync, done.error, site, JournalName);
    sequence_ = next;
}

Journal Journal::create(const RunFiles& run) {
    const sys::Outcome opened = sys::openFile(
        JournalPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (!opened.ok())
        failOn(DiskOperation::Open, opened.error, FaultSite::JournalOpen, JournalName);
    // From here a failure removes the journal again: the run has written nothing.
    Journal journal(sys::UniqueFd(static_cast<int>(opened.value)), run, 0, 0);
    journal.writeSlot(FaultSite::JournalSync);
    // The journal's name must survive a crash as surely as its content.
    const sys::Outcome synced = sys::syncDirectory(".");
    if (!synced.ok())
        failOn(DiskOperation::Sync, synced.error, FaultSite::JournalSync, JournalName);
    return journal;
}

std::optional<Journal> Journal::resume(const RunFiles& run) {
    std::optional<LeftJournal> left = readLeftJournal(run, O_RDWR);
    if (!left) {
        // Created, but never made durable with a slot: the run wrote nothing.
        removeJournal();
        return std::nullopt;
    }
    for (auto& [file, record] : left->toPutBack) {
        const sys::Outcome done =
            putBack(file.descriptor(), record->originalLength, *record->saved);
        if (!done.ok()) {
            failOn(DiskOperation::Write, done.error, FaultSite::RecoveryRestore, file.name());
        }
    }
    Journal journal(std::move(left->fd), run, left->slot.sequence, left->slot.done);
    journal.batchBegun_ = true;  // the record of a run in progress: it stays
    // A new slot in force: the batch just put back is no longer pending.
    journal.writeSlot(FaultSite::RecoveryRestore);
    return journal;
}

std::optional<Journal::Interrupted> Journal::inspect(const RunFiles& run) {
    const std::optional<LeftJournal> left = readLeftJournal(run, O_RDONLY);
    if (!left) return std::nullopt;
    Interrupted interrupted{left->slot.done, {}};
    for (const auto& [file, record] : left->toPutBack) interrupted.toPutBack.push_back(file.name());
    return interrupted;
}

Batch Journal::beginBatch(std::vector<Batch::Member> members) {
    for (Batch::Member& member : members) {
        // The length the file had when it was opened, a moment ago.
        member.originalLength = static_cast<std::uint64_t>(member.file.status().st_size);
        std::string saved(static_cast<std::size_t>(
                              std::min(member.originalLength, run_->rewriteLength(member.index))),
                          '\0');
        const sys::Outcome read =
            sys::readAllAt(member.file.descriptor(), saved.data(), saved.size(), 0);
        if (read.ok()) {
            saved.resize(static_cast<std::size_t>(read.value));
            member.saved = std::move(saved);
        } else if (member.index != 0 || read.error != EBADF) {
            // Only the derived totals-and-colours file may be rewritten unread.
            failOn(DiskOperation::Read, read.error, FaultSite::SaveOriginal, member.file.name());
        }
    }
    for (;;) {
        std::string records;
        std::size_t size = 0;
        for (const Batch::Member& member : members) {
            size += RecordFixed + (member.saved ? member.saved->size() : 0);
        }
        records.reserve(size);
        for (const Batch::Member& member : members) {
            encodeRecord(sequence_, member, run_->rewriteLength(member.index), records);
        }
        // Written over the last batch's records, whose blocks are then reused
        // rather than freed and taken anew: what is left of them beyond this
        // batch carries an older batch number, and is not read as this batch's.
        sys::Outcome done = sys::writeAllAt(fd_.get(), records.data(), records.size(), BatchOffset);
        if (done.ok()) done = sys::syncFile(fd_.get());
        if (done.ok()) break;
        if (!journalFull(done.error) || members.size() == 1) {
            failOn(DiskOperation::Write, done.error, FaultSite::JournalWrite, JournalName);
        }
        // A smaller batch may fit; the files left out are closed, for a later one.
        // The records of this try go first: they carry this batch's number.
        members.erase(members.begin() + static_cast<std::ptrdiff_t>((members.size() + 1) / 2),
                      members.end());
        done = sys::truncateFile(fd_.get(), BatchOffset);
        if (!done.ok())
            failOn(DiskOperation::Write, done.error, FaultSite::JournalWrite, JournalName);
    }
    batchBegun_ = true;
    return Batch(*this, std::move(members));
}

void Journal::finish() {
    fd_.reset();
    removeJournal();
}

}  // namespace upgrade
