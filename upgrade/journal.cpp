#include "upgrade/journal.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "console/system.h"
#include "console/tool.h"
#include "upgrade/disk_errors.h"
#include "upgrade/fault_sites.h"

namespace upgrade {
namespace {

constexpr std::string_view Magic = "TVJOURN1";
const std::string JournalPath(JournalFileName);

struct Rewrite {
    std::string fileName;
    std::uint64_t originalLength = 0;
    std::string savedBytes;  // the file's bytes from offset 0 that the rewrite overwrites
};

std::optional<Rewrite> active;  // the rewrite in progress, journalled
sys::UniqueFd journal;          // open from the first rewrite to the end
bool rollBackRegistered = false;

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

std::string encode(const Rewrite& rewrite) {
    std::string out(Magic);
    appendNumber(out, rewrite.fileName.size(), 1);
    out += rewrite.fileName;
    appendNumber(out, rewrite.originalLength, 8);
    appendNumber(out, rewrite.savedBytes.size(), 8);
    out += rewrite.savedBytes;
    appendNumber(out, crc32(out), 4);
    return out;
}

// Only the data files of this tool are ever put back: a journal is data from the
// directory, and must not be able to make the tool write anywhere else.
bool isDataFileName(std::string_view name) {
    if (name == "TVTOTCLR.DAT") return true;
    if (!name.starts_with("TV") || !name.ends_with(".DAT")) return false;
    const std::string_view digits = name.substr(2, name.size() - 6);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<Rewrite> decode(std::string_view bytes) {
    constexpr std::size_t Fixed = 8 + 1 + 8 + 8 + 4;
    if (bytes.size() < Fixed || !bytes.starts_with(Magic)) return std::nullopt;
    const std::size_t nameLength = static_cast<std::uint8_t>(bytes[8]);
    if (bytes.size() < Fixed + nameLength) return std::nullopt;
    Rewrite rewrite;
    rewrite.fileName = bytes.substr(9, nameLength);
    rewrite.originalLength = readNumber(bytes, 9 + nameLength, 8);
    const std::uint64_t savedLength = readNumber(bytes, 17 + nameLength, 8);
    if (savedLength != bytes.size() - Fixed - nameLength) return std::nullopt;
    rewrite.savedBytes = bytes.substr(25 + nameLength, savedLength);
    const std::size_t crcAt = bytes.size() - 4;
    if (readNumber(bytes, crcAt, 4) != crc32(bytes.substr(0, crcAt))) return std::nullopt;
    if (!isDataFileName(rewrite.fileName) || savedLength > rewrite.originalLength)
        return std::nullopt;
    return rewrite;
}

[[noreturn]] void failOn(DiskOperation operation, int error, FaultSite site) {
    fail(diskErrorNumber(operation, error), site);
}

// Which step of reading a file's start failed, for its message.
DiskOperation readStep(const sys::FileStart& start) {
    return start.opened ? DiskOperation::Read : DiskOperation::Open;
}

// Whether the file holds its saved bytes and has its old length: then nothing of
// it was overwritten (a write refused, a device that takes no bytes).
bool isAsSaved(const Rewrite& rewrite) {
    sys::FileStart start;
    return sys::readFileStart(rewrite.fileName.c_str(), rewrite.savedBytes.size(), start).ok() &&
           start.length == rewrite.originalLength && start.bytes == rewrite.savedBytes;
}

// Writes the saved bytes back and cuts the file to its old length; false when the
// file could not be put back (the journal then stays for the next run).
bool putBack(const Rewrite& rewrite) {
    if (isAsSaved(rewrite)) return true;
    const sys::Outcome opened = sys::openFile(rewrite.fileName.c_str(), O_WRONLY | O_CREAT, 0666);
    if (!opened.ok()) return false;
    sys::UniqueFd file(static_cast<int>(opened.value));
    return sys::writeAllAt(file.get(), rewrite.savedBytes.data(), rewrite.savedBytes.size(), 0)
               .ok() &&
           sys::truncateFile(file.get(), static_cast<off_t>(rewrite.originalLength)).ok() &&
           sys::syncFile(file.get()).ok();
}

bool removeJournalFile() {
    journal.reset();
    const sys::Outcome removed = sys::removeFile(JournalPath.c_str());
    if (!removed.ok() && removed.error != ENOENT) return false;
    return sys::syncDirectory(".").ok();
}

// Before the fatal error report: the file being rewritten goes back as it was.
void rollBackActiveRewrite() {
    if (active) {
        if (!putBack(*active)) return;  // the journal stays: the next run puts it back
        active.reset();
    }
    if (journal.valid()) removeJournalFile();
}

void openJournal() {
    const sys::Outcome opened = sys::openFile(JournalPath.c_str(), O_RDWR | O_CREAT, 0666);
    if (!opened.ok()) failOn(DiskOperation::Open, opened.error, FaultSite::JournalOpen);
    journal.reset(static_cast<int>(opened.value));
    // The journal's name must survive a crash as surely as its content.
    const sys::Outcome synced = sys::syncDirectory(".");
    if (!synced.ok()) failOn(DiskOperation::Write, synced.error, FaultSite::JournalSync);
    if (!rollBackRegistered) {
        console::atFatalError(rollBackActiveRewrite);
        rollBackRegistered = true;
    }
}

Rewrite saveOriginal(std::string_view fileName, std::uint64_t rewriteLength) {
    Rewrite rewrite;
    rewrite.fileName = fileName;
    sys::FileStart start;
    const sys::Outcome read = sys::readFileStart(rewrite.fileName.c_str(),
                                                 static_cast<std::size_t>(rewriteLength), start);
    if (!read.ok()) failOn(readStep(start), read.error, FaultSite::SaveOriginal);
    rewrite.originalLength = start.length;
    rewrite.savedBytes = std::move(start.bytes);
    return rewrite;
}

void clearJournal(FaultSite site) {
    sys::Outcome done = sys::truncateFile(journal.get(), 0);
    if (done.ok()) done = sys::syncFile(journal.get());
    if (!done.ok()) failOn(DiskOperation::Write, done.error, site);
}

}  // namespace

void recoverInterruptedUpgrade() {
    sys::FileStart journalFile;
    const sys::Outcome read = sys::readFileStart(JournalPath.c_str(), SIZE_MAX, journalFile);
    if (!read.ok() && !journalFile.opened && read.error == ENOENT) return;
    if (!read.ok()) failOn(readStep(journalFile), read.error, FaultSite::RecoveryRead);
    const std::string& bytes = journalFile.bytes;

    // An incomplete journal was being written when the run stopped: its file was
    // not touched yet.
    if (const std::optional<Rewrite> interrupted = decode(bytes)) {
        if (!putBack(*interrupted))
            fail(console::ErrorNumber::DeviceIOError, FaultSite::RecoveryRestore);
    }
    if (!removeJournalFile()) fail(console::ErrorNumber::DeviceIOError, FaultSite::JournalRemove);
}

void beginRewrite(std::string_view fileName, std::uint64_t rewriteLength) {
    if (!journal.valid()) openJournal();
    Rewrite rewrite = saveOriginal(fileName, rewriteLength);
    const std::string entry = encode(rewrite);
    sys::Outcome done = sys::writeAllAt(journal.get(), entry.data(), entry.size(), 0);
    if (done.ok()) done = sys::truncateFile(journal.get(), static_cast<off_t>(entry.size()));
    if (done.ok()) done = sys::syncFile(journal.get());
    if (!done.ok()) failOn(DiskOperation::Write, done.error, FaultSite::JournalWrite);
    active = std::move(rewrite);
}

void endRewrite() {
    const sys::Outcome opened = sys::openFile(active->fileName.c_str(), O_RDONLY);
    sys::Outcome synced = opened;
    if (opened.ok()) {
        const sys::UniqueFd file(static_cast<int>(opened.value));
        synced = sys::syncFile(file.get());
    }
    if (!synced.ok()) failOn(DiskOperation::Write, synced.error, FaultSite::DataSync);
    active.reset();
    clearJournal(FaultSite::JournalClear);
}

void closeJournal() {
    if (journal.valid() && !removeJournalFile()) {
        fail(console::ErrorNumber::DeviceIOError, FaultSite::JournalRemove);
    }
}

}  // namespace upgrade
