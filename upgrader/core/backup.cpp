/*
 * Copies the regular files of a data directory into a new or empty directory and proves each copy
 * against its original. The originals are opened first and stay open to the end, so cloning,
 * copying, checking and the mode and owner settings all work from the same descriptors and the
 * status taken at open. Each file is cloned where the file system can do it; after the first
 * refusal the rest are copied in chunks. A failure is thrown at once, and what was already written
 * stays in the target directory.
 */
#include "upgrader/backup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "system/system.h"
#include "upgrader/disk_errors.h"
#include "upgrader/fault_sites.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

constexpr std::size_t Chunk = 1 << 16;
// Owner only: the directory is to hold copies of files whose own modes may be stricter than the
// default.
constexpr mode_t BackupMode = 0700;

[[noreturn]] void backupFails(DiskOperation operation, int error, const std::string& name) {
    failOn(operation, error, FaultSite::Backup, name);
}

// `path` as a new directory, or an empty one that stands there already (not
// a link to one): opened.
sys::UniqueFd emptyDirectory(const std::string& path) {
    // EEXIST is let through because it says only that the name is taken. The open below settles by
    // what: O_DIRECTORY refuses a plain file and O_NOFOLLOW a symbolic link.
    const sys::Outcome made = sys::makeDirectory(path.c_str(), BackupMode);
    if (!made.ok() && made.error != EEXIST) backupFails(DiskOperation::Open, made.error, path);
    const sys::Outcome opened = sys::openFile(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened.ok()) backupFails(DiskOperation::Open, opened.error, path);
    sys::UniqueFd directory(static_cast<int>(opened.value));
    std::vector<std::string> names;
    const sys::Outcome listed = sys::namesIn(directory.get(), names);
    if (!listed.ok()) backupFails(DiskOperation::Read, listed.error, path);
    if (!names.empty()) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::Backup, path,
             "not empty: a backup goes into a new or an empty directory");
    }
    return directory;
}

struct Source {
    std::string name;
    OpenedFile file;
};

// The copy of `from` in `to`, its bytes read back against the original's.
void checkCopy(const Source& from, int to, const std::string& copyName) {
    std::vector<char> original(Chunk);
    std::vector<char> copied(Chunk);
    const auto length = static_cast<std::uint64_t>(from.file.status.st_size);
    struct stat status {};
    const sys::Outcome stated = sys::statFile(to, &status);
    if (!stated.ok()) backupFails(DiskOperation::Read, stated.error, copyName);
    // A different length settles it without reading. Otherwise the loop goes chunk by chunk and
    // stops at the first difference: 150000 bytes are compared at 0, 65536 and 131072, the last
    // time 18928 bytes.
    bool same = static_cast<std::uint64_t>(status.st_size) == length;
    for (std::uint64_t at = 0; same && at < length; at += Chunk) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, length - at));
        const sys::Outcome a =
            sys::readAllAt(from.file.fd.get(), original.data(), size, static_cast<off_t>(at));
        if (!a.ok()) backupFails(DiskOperation::Read, a.error, from.name);
        const sys::Outcome b = sys::readAllAt(to, copied.data(), size, static_cast<off_t>(at));
        if (!b.ok()) backupFails(DiskOperation::Read, b.error, copyName);
        same = a.value == b.value && std::memcmp(original.data(), copied.data(), size) == 0;
    }
    if (!same) {
        fail(ErrorNumber::DeviceIOError, FaultSite::Backup, copyName,
             "the copy does not hold the bytes of " + from.name);
    }
}

// Copies `from` byte for byte: the file system could not clone it.
void copyBytes(const Source& from, int to, const std::string& copyName) {
    std::vector<char> buffer(Chunk);
    const auto length = static_cast<std::uint64_t>(from.file.status.st_size);
    for (std::uint64_t at = 0; at < length; at += Chunk) {
        const std::size_t size =
            static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, length - at));
        const sys::Outcome read =
            sys::readAllAt(from.file.fd.get(), buffer.data(), size, static_cast<off_t>(at));
        if (!read.ok()) backupFails(DiskOperation::Read, read.error, from.name);
        // Writes the count that was read, not the count asked for. If the original has shrunk
        // since it was opened, the copy ends short of the recorded length and checkCopy refuses
        // it.
        const sys::Outcome written = sys::writeAllAt(
            to, buffer.data(), static_cast<std::size_t>(read.value), static_cast<off_t>(at));
        if (!written.ok()) backupFails(DiskOperation::Write, written.error, copyName);
    }
}

// Errors that mean cloning is not to be had here, so that copying can take over. Others, such as
// ENOSPC or EIO, end the backup.
bool cannotClone(int error) {
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
           error == EBADF || error == ENOSYS;
}

}  // namespace

// Makes or checks the directory ahead of the copying and closes it again. backUp repeats the
// check, and accepts the directory as long as it is still empty.
void prepareBackups(const std::string& into) { static_cast<void>(emptyDirectory(into)); }

void backUp(const DataDirectory& data, const std::string& into) {
    std::vector<Source> sources;
    std::uint64_t bytes = 0;
    for (const std::string& name : data.names(FaultSite::Backup)) {
        std::optional<OpenedFile> file = data.openIfRegular(name, FaultSite::Backup);
        if (!file) continue;
        bytes += static_cast<std::uint64_t>(file->status.st_size);
        sources.push_back({name, std::move(*file)});
    }
    const sys::UniqueFd directory = emptyDirectory(into);
    bool cloning = true;
    for (const Source& source : sources) {
        const std::string copyName = into + "/" + source.name;
        // O_EXCL refuses a name that has appeared since the directory was found empty. The access
        // is read and write because checkCopy reads back through this descriptor, and 0600 keeps
        // the copy private until its final mode is set.
        const sys::Outcome created =
            sys::openAt(directory.get(), source.name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600,
                        sys::Resolution::NoLinks);
        if (!created.ok()) backupFails(DiskOperation::Open, created.error, copyName);
        const sys::UniqueFd copy(static_cast<int>(created.value));
        if (cloning) {
            const sys::Outcome cloned = sys::cloneFile(copy.get(), source.file.fd.get());
            if (!cloned.ok() && !cannotClone(cloned.error))
                backupFails(DiskOperation::Write, cloned.error, copyName);
            if (!cloned.ok()) {
                cloning = false;
                // Copied, not cloned: the copies take room of their own, all of it
                // known before the first byte is copied.
                std::uint64_t free = 0;
                std::uint64_t blockSize = 0;
                const sys::Outcome space = sys::freeSpace(directory.get(), free, blockSize);
                // When the free space cannot be told, the copying goes ahead, and a full disk then
                // shows as a write error.
                if (space.ok() && free < bytes) {
                    fail(ErrorNumber::DiskFull, FaultSite::Backup, into,
                         "the backup needs " + std::to_string(bytes) + " bytes, and " +
                             std::to_string(free) + " are free");
                }
            }
        }
        if (!cloning) copyBytes(source, copy.get(), copyName);
        // Drops the file type from st_mode and keeps the permission, set-ID and sticky bits:
        // 0100644 becomes 0644.
        const mode_t mode = source.file.status.st_mode & 07777;
        const sys::Outcome moded = sys::changeMode(copy.get(), mode);
        if (!moded.ok()) backupFails(DiskOperation::Write, moded.error, copyName);
        // Giving a file to another owner generally takes root; for other users the copy stays
        // their own.
        if (sys::effectiveUser() == 0) {
            const sys::Outcome owned =
                sys::changeOwner(copy.get(), source.file.status.st_uid, source.file.status.st_gid);
            if (!owned.ok()) backupFails(DiskOperation::Write, owned.error, copyName);
        }
        const sys::Outcome synced = sys::syncFile(copy.get());
        if (!synced.ok()) backupFails(DiskOperation::Sync, synced.error, copyName);
        checkCopy(source, copy.get(), copyName);
    }
    // Syncing a file does not promise that its name is on disk; the directory that holds the new
    // names needs its own sync.
    const sys::Outcome synced = sys::syncFile(directory.get());
    if (!synced.ok()) backupFails(DiskOperation::Sync, synced.error, into);
}

}  // namespace upgrader
