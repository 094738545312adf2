#include "upgrade/journal.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

constexpr std::string_view Magic = "TVJOURN1";
const std::string JournalPath(JournalFileName);

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes)
        crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void appendNumber(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t readNumber(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string encode(const SavedOriginal& saved) {
    std::string out(Magic);
    appendNumber(out, saved.fileName.size(), 1);
    out += saved.fileName;
    appendNumber(out, saved.originalLength, 8);
    appendNumber(out, saved.savedBytes.size(), 8);
    out += saved.savedBytes;
    appendNumber(out, crc32(out), 4);
    return out;
}

// Only the data files of this tool are ever put back: a journal is data from the
// directory, and must not be able to make the tool write anywhere else.
bool isDataFileName(std::string_view name) {
    return name == TotalsColorsFileName || entryFileNumber(name).has_value();
}

std::optional<SavedOriginal> decode(std::string_view bytes) {
    constexpr std::size_t Fixed = 8 + 1 + 8 + 8 + 4;
    if (bytes.size() < Fixed || !bytes.starts_with(Magic)) return std::nullopt;
    const std::size_t nameLength = static_cast<std::uint8_t>(bytes[8]);
    if (bytes.size() < Fixed + nameLength) return std::nullopt;
    SavedOriginal saved;
    saved.fileName = bytes.substr(9, nameLength);
    saved.originalLength = readNumber(bytes, 9 + nameLength, 8);
    const std::uint64_t savedLength = readNumber(bytes, 17 + nameLength, 8);
    if (savedLength != bytes.size() - Fixed - nameLength) return std::nullopt;
    saved.savedBytes = bytes.substr(25 + nameLength, savedLength);
    const std::size_t crcAt = bytes.size() - 4;
    if (readNumber(bytes, crcAt, 4) != crc32(bytes.substr(0, crcAt))) return std::nullopt;
    if (!isDataFileName(saved.fileName) || savedLength > saved.originalLength) return std::nullopt;
    return saved;
}

[[noreturn]] void failOn(DiskOperation operation, int error, FaultSite site) {
    fail(diskErrorNumber(operation, error), site);
}

// Writes the saved bytes back into the open file and cuts it to its old length,
// unless it still holds them at its old length: then nothing of it was
// overwritten (a write refused, a device that takes no bytes). False when the
// file could not be put back.
bool putBack(int fd, const SavedOriginal& saved) {
    sys::FileStart start;
    if (sys::readFileStart(fd, saved.savedBytes.size(), start).ok() &&
        start.length == saved.originalLength && start.bytes == saved.savedBytes) {
        return true;
    }
    return sys::writeAllAt(fd, saved.savedBytes.data(), saved.savedBytes.size(), 0).ok() &&
           sys::truncateFile(fd, static_cast<off_t>(saved.originalLength)).ok() &&
           sys::syncFile(fd).ok();
}

bool putBack(const SavedOriginal& saved) {
    const sys::Outcome opened = sys::openFile(saved.fileName.c_str(), O_RDWR | O_CREAT, 0666);
    if (!opened.ok()) return false;
    const sys::UniqueFd file(static_cast<int>(opened.value));
    return putBack(file.get(), saved);
}

}  // namespace

Rewrite::Rewrite(Journal& journal, RecordFile file, SavedOriginal saved)
    : journal_(&journal), file_(std::move(file)), saved_(std::move(saved)) {}

Rewrite::Rewrite(Rewrite&& other) noexcept
    : journal_(other.journal_),
      file_(std::move(other.file_)),
      saved_(std::move(other.saved_)),
      open_(std::exchange(other.open_, false)) {}

Rewrite::~Rewrite() {
    // Unwinding from a failure: the file goes back as it was. Where it cannot,
    // the journal stays and the next run puts it back.
    if (open_ && !putBack(file_.descriptor(), saved_)) journal_->mustStay_ = true;
}

void Rewrite::commit() {
    const sys::Outcome synced = sys::syncFile(file_.descriptor());
    if (!synced.ok()) failOn(DiskOperation::Write, synced.error, FaultSite::DataSync);
    open_ = false;
    journal_->clear();
}

Journal::~Journal() {
    if (fd_.valid() && !mustStay_) remove();
}

void Journal::recoverInterruptedUpgrade() {
    sys::FileStart journalFile;
    const sys::Outcome read = sys::readFileStart(JournalPath.c_str(), SIZE_MAX, journalFile);
    if (!read.ok() && !journalFile.opened && read.error == ENOENT) return;
    if (!read.ok()) {
        failOn(journalFile.opened ? DiskOperation::Read : DiskOperation::Open, read.error,
               FaultSite::RecoveryRead);
    }
    // An incomplete journal was being written when the run stopped: its file was
    // not touched yet.
    if (const std::optional<SavedOriginal> interrupted = decode(journalFile.bytes)) {
        if (!putBack(*interrupted))
            fail(console::ErrorNumber::DeviceIOError, FaultSite::RecoveryRestore);
    }
    if (!remove()) fail(console::ErrorNumber::DeviceIOError, FaultSite::JournalRemove);
}

void Journal::open() {
    const sys::Outcome opened = sys::openFile(JournalPath.c_str(), O_RDWR | O_CREAT, 0666);
    if (!opened.ok()) failOn(DiskOperation::Open, opened.error, FaultSite::JournalOpen);
    fd_.reset(static_cast<int>(opened.value));
    // The journal's name must survive a crash as surely as its content.
    const sys::Outcome synced = sys::syncDirectory(".");
    if (!synced.ok()) failOn(DiskOperation::Write, synced.error, FaultSite::JournalSync);
}

Rewrite Journal::beginRewrite(RecordFile file, std::uint64_t rewriteLength) {
    if (!fd_.valid()) open();
    SavedOriginal saved;
    saved.fileName = file.name();
    sys::FileStart start;
    const sys::Outcome read =
        sys::readFileStart(file.descriptor(), static_cast<std::size_t>(rewriteLength), start);
    if (!read.ok()) failOn(DiskOperation::Read, read.error, FaultSite::SaveOriginal);
    saved.originalLength = start.length;
    saved.savedBytes = std::move(start.bytes);

    const std::string entry = encode(saved);
    sys::Outcome done = sys::writeAllAt(fd_.get(), entry.data(), entry.size(), 0);
    if (done.ok()) done = sys::truncateFile(fd_.get(), static_cast<off_t>(entry.size()));
    if (done.ok()) done = sys::syncFile(fd_.get());
    if (!done.ok()) failOn(DiskOperation::Write, done.error, FaultSite::JournalWrite);
    return Rewrite(*this, std::move(file), std::move(saved));
}

void Journal::clear() {
    sys::Outcome done = sys::truncateFile(fd_.get(), 0);
    if (done.ok()) done = sys::syncFile(fd_.get());
    if (!done.ok()) failOn(DiskOperation::Write, done.error, FaultSite::JournalClear);
}

bool Journal::remove() {
    fd_.reset();
    const sys::Outcome removed = sys::removeFile(JournalPath.c_str());
    if (!removed.ok() && removed.error != ENOENT) return false;
    return sys::syncDirectory(".").ok();
}

void Journal::finish() {
    if (fd_.valid() && !remove())
        fail(console::ErrorNumber::DeviceIOError, FaultSite::JournalRemove);
}

}  // namespace upgrade
