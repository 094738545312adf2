/*
 * Works on files by name inside one directory that is held open as a descriptor, so that calls
 * keep to the same directory even if its path is later renamed. Opening the directory also settles
 * whether other users can write in it, and that answer decides how strictly links and owners are
 * treated afterwards. The openers share a path: a name is resolved against the descriptor,
 * refusals become report messages, and the opened file is examined through its own descriptor
 * before it is handed out. The code relies on the failure functions not returning, since what
 * follows them assumes success.
 */
#include "upgrader/data_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "errors/fatal_error.h"
#include "upgrader/disk_errors.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// Never blocks on a FIFO or a device, and never makes a terminal the tool's own.
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY;

// These errors refuse the kind of access, not the file, so a narrower mode may still work. A
// running program, for one, gives ETXTBSY when opened for writing but can be read. Other errors,
// such as ENOENT, end the attempt at once.
bool refusesReadAndWrite(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// The kernel's protected links and sudoedit reason alike: in a directory that
// another user can write, a name may have been made to lead to any file the
// run's own user may write.
bool othersMayWrite(const struct stat& directory) {
    // Run by user 1000, a directory of that user's with mode 0755 gives false and with 0775 true.
    // One owned by another user gives true whatever its mode, as its owner can write there or
    // change the mode.
    return directory.st_uid != sys::effectiveUser() || (directory.st_mode & (S_IWGRP | S_IWOTH));
}

}  // namespace

DataDirectory DataDirectory::open(const std::string& path) {
    const sys::Outcome opened = sys::openDirectory(path.c_str());
    if (!opened.ok()) failOn(DiskOperation::Open, opened.error, FaultSite::OpenFile, path);
    sys::UniqueFd fd(static_cast<int>(opened.value));
    struct stat status {};
    const sys::Outcome stated = sys::statFile(fd.get(), &status);
    if (!stated.ok()) failOn(DiskOperation::Read, stated.error, FaultSite::OpenFile, path);
    // Judged from the open descriptor's status and not from the path again, so the answer belongs
    // to the very directory that later calls use.
    return DataDirectory(path, std::move(fd), status, upgrader::othersMayWrite(status));
}

ErrorNumber DataDirectory::missingFileError() const {
    struct stat now {};
    // A directory removed while held open can still be examined, but its link count is then 0.
    // That tells a lost directory from a file missing in one that is still there.
    const bool gone = !sys::statFile(fd_.get(), &now).ok() || now.st_nlink == 0;
    return gone ? ErrorNumber::PathNotFound : ErrorNumber::FileNotFound;
}

// The order matters: the link cases come first, with a message of their own, but only where others
// can write. Elsewhere ELOOP falls through to failOn, which reports PathNotFound.
void DataDirectory::failToOpen(std::string_view name, int error, FaultSite site) const {
    if (othersMayWrite_ && error == ELOOP) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::LeadsOutside, name,
             "a symbolic link, in a directory which others can write");
    }
    if (othersMayWrite_ && error == EXDEV) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::LeadsOutside, name,
             "a link out of the directory, which others can write");
    }
    // Has to come before failOn, whose table turns ENOENT into PathNotFound even when only the
    // file is missing.
    if (error == ENOENT) fail(missingFileError(), site, name, sys::errorText(error));
    if (error == EISDIR) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name,
             "not a regular file");
    }
    failOn(DiskOperation::Open, error, site, name);
}

// The common end of most openers. The caller has already set the access in `file`; this adds the
// descriptor and status. The checks ask the descriptor, not the name, so a rename in between
// cannot make them look at a different file.
OpenedFile DataDirectory::takeOpened(std::string_view name, long fd, OpenedFile file,
                                     FaultSite site) const {
    file.fd.reset(static_cast<int>(fd));
    const sys::Outcome stated = sys::statFile(file.fd.get(), &file.status);
    if (!stated.ok()) failOn(DiskOperation::Read, stated.error, site, name);
    // A FIFO or device can get this far because O_NONBLOCK lets it open, and so can a directory
    // opened with O_RDONLY.
    if (!S_ISREG(file.status.st_mode)) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name,
             "not a regular file");
    }
    // A hard link shows only in this count, since resolving the name does not reveal it. A count
    // of 0, a file removed since it was opened, is refused too.
    if (othersMayWrite_ && file.status.st_nlink != 1) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::LeadsOutside, name,
             "a file with another name, perhaps out of the directory, which others can write");
    }
    return file;
}

sys::Outcome DataDirectory::openWithFallback(const std::string& name, OpenedFile& file) const {
    // No lock and no sharing restriction is asked for.
    file.access = O_RDWR;
    sys::Outcome opened = sys::openAt(fd_.get(), name.c_str(), O_RDWR | OpenFlags, 0, resolution());
    if (opened.ok() || !refusesReadAndWrite(opened.error)) return opened;
    // Kept even when a fallback succeeds, so that the caller can tell why the access is narrower.
    // For a file its user may only read, O_RDWR and O_WRONLY fail with EACCES, O_RDONLY opens, and
    // the result holds access O_RDONLY and refusal EACCES.
    file.refusal = opened.error;
    for (int fallbackAccess : {O_WRONLY, O_RDONLY}) {
        const sys::Outcome fallback =
            sys::openAt(fd_.get(), name.c_str(), fallbackAccess | OpenFlags, 0, resolution());
        if (fallback.ok()) {
            file.access = fallbackAccess;
            return fallback;
        }
    }
    // If no mode works, the first error is the one returned, not that of the last fallback.
    return opened;
}

OpenedFile DataDirectory::openFile(std::string_view name, FaultSite site) const {
    OpenedFile file;
    const sys::Outcome opened = openWithFallback(std::string(name), file);
    if (!opened.ok()) failToOpen(name, opened.error, site);
    return takeOpened(name, opened.value, std::move(file), site);
}

// Returns nothing only when the name itself is absent; every other trouble fails as in openFile.
std::optional<OpenedFile> DataDirectory::openIfThere(std::string_view name, FaultSite site) const {
    OpenedFile file;
    const sys::Outcome opened = openWithFallback(std::string(name), file);
    if (!opened.ok() && opened.error == ENOENT) {
        // Missing, or a link that leads nowhere: the link itself is there.
        if (!contains(name)) return std::nullopt;
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name,
             "a symbolic link to nothing");
    }
    if (!opened.ok()) failToOpen(name, opened.error, site);
    return takeOpened(name, opened.value, std::move(file), site);
}

OpenedFile DataDirectory::openOrCreate(std::string_view name, FaultSite site,
                                       mode_t newMode) const {
    const std::string path(name);
    OpenedFile file;
    sys::Outcome opened = openWithFallback(path, file);
    if (!opened.ok() && opened.error == ENOENT) {
        file = {};
        // O_EXCL makes the call fail with EEXIST on a symbolic link instead of creating the file
        // it points to. newMode is used only here, never for a file that was already there.
        opened = sys::openAt(fd_.get(), path.c_str(), O_RDWR | O_CREAT | O_EXCL | OpenFlags,
                             newMode, resolution());
        // EEXIST: there, but it led nowhere when it was opened.
        if (!opened.ok() && (opened.error == ENOENT || opened.error == EEXIST)) {
            fail(ErrorNumber::PathFileAccessError, site, name, "a symbolic link to nothing");
        }
    }
    if (!opened.ok()) failToOpen(name, opened.error, site);
    return takeOpened(name, opened.value, std::move(file), site);
}

OpenedFile DataDirectory::openForReading(std::string_view name, FaultSite site) const {
    const std::string path(name);
    const sys::Outcome opened =
        sys::openAt(fd_.get(), path.c_str(), O_RDONLY | OpenFlags, 0, resolution());
    if (!opened.ok()) failToOpen(name, opened.error, site);
    OpenedFile file;
    file.access = O_RDONLY;
    return takeOpened(name, opened.value, std::move(file), site);
}

// Passes over what is not a regular file instead of failing, so it does not go through takeOpened
// and leaves the link count unchecked. Refusals such as EACCES still fail.
std::optional<OpenedFile> DataDirectory::openIfRegular(std::string_view name,
                                                       FaultSite site) const {
    const std::string path(name);
    const sys::Outcome opened =
        sys::openAt(fd_.get(), path.c_str(), O_RDONLY | OpenFlags, 0, resolution());
    if (!opened.ok()) {
        // Gone meanwhile, a link that leads nowhere or may not be followed.
        if (opened.error == ENOENT || opened.error == ELOOP || opened.error == EXDEV ||
            opened.error == ENXIO)
            return std::nullopt;
        failOn(DiskOperation::Open, opened.error, site, name);
    }
    OpenedFile file;
    file.fd = sys::UniqueFd(static_cast<int>(opened.value));
    file.access = O_RDONLY;
    const sys::Outcome stated = sys::statFile(file.fd.get(), &file.status);
    if (!stated.ok()) failOn(DiskOperation::Read, stated.error, site, name);
    if (!S_ISREG(file.status.st_mode)) return std::nullopt;
    return file;
}

std::vector<std::string> DataDirectory::names(FaultSite site) const {
    std::vector<std::string> found;
    const sys::Outcome listed = sys::namesIn(fd_.get(), found);
    if (!listed.ok()) failOn(DiskOperation::Read, listed.error, site, ".");
    // Directory order depends on the file system; sorting by bytes makes it repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

void DataDirectory::checkTrusted(std::string_view name, const struct stat& file, uid_t dataOwner,
                                 FaultSite site) const {
    const uid_t owner = file.st_uid;
    // In a directory owned by user 0 that others can write, with a run by user 1000 and data of
    // user 1001, files of 0, 1000 and 1001 pass and one of 1002 fails. Where only the run's user
    // can write, no owner is checked.
    if (!othersMayWrite_ || owner == sys::effectiveUser() || owner == status_.st_uid ||
        owner == dataOwner)
        return;
    fail(ErrorNumber::PermissionDenied, site, name,
         "owned by user " + std::to_string(owner) +
             ", neither the data's owner, the directory's, nor the user running the upgrader");
}

std::optional<OpenedFile> DataDirectory::openJournal(std::string_view name, int flags,
                                                     FaultSite site, uid_t dataOwner) const {
    const std::string path(name);
    const sys::Outcome opened =
        sys::openAt(fd_.get(), path.c_str(), flags | O_NOFOLLOW | OpenFlags, 0600, resolution());
    // Without O_CREAT a missing journal is an ordinary answer; with it, ENOENT means that creation
    // failed and is reported below.
    if (!opened.ok() && opened.error == ENOENT && !(flags & O_CREAT)) return std::nullopt;
    // O_NOFOLLOW gives ELOOP for a link in any directory, so it is handled before failToOpen,
    // which singles it out only where others can write.
    if (!opened.ok() && opened.error == ELOOP) {
        fail(ErrorNumber::PathFileAccessError, FaultSite::NotARegularFile, name, "a symbolic link");
    }
    if (!opened.ok()) failToOpen(name, opened.error, site);
    OpenedFile granted;
    // Keeps the access mode alone, without O_CREAT or other flags.
    granted.access = flags & O_ACCMODE;
    OpenedFile journal = takeOpened(name, opened.value, std::move(granted), site);
    // It would say which bytes to put where.
    checkTrusted(name, journal.status, dataOwner, FaultSite::ForeignJournal);
    return journal;
}

bool DataDirectory::contains(std::string_view name) const {
    // O_PATH needs no permission on the file itself, and O_NOFOLLOW finds a link even if it leads
    // nowhere. Errors other than ENOENT count as present, so a doubtful name is not taken for a
    // free one.
    const sys::Outcome found =
        sys::openAt(fd_.get(), std::string(name).c_str(), O_PATH | O_NOFOLLOW, 0, resolution());
    const sys::UniqueFd closed(found.ok() ? static_cast<int>(found.value) : -1);
    return found.ok() || found.error != ENOENT;
}

void DataDirectory::checkTakesNewFiles(FaultSite site) const {
    const sys::Outcome allowed = sys::mayWriteDirectory(fd_.get());
    if (!allowed.ok()) {
        // Sorted as an opening, so that ENOSPC here reads as TooManyFiles and not as DiskFull.
        fail(diskErrorNumber(DiskOperation::Open, allowed.error), site, ".",
             "the directory takes no new file: " + sys::errorText(allowed.error));
    }
}

void DataDirectory::lockForRun(const LockWait& wait) {
    const sys::Outcome locked = wait.waits ? sys::lockExclusivelyWaiting(fd_.get(), wait.limit)
                                           : sys::lockExclusively(fd_.get());
    if (!locked.ok() && locked.error == EWOULDBLOCK) {
        fail(ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
             "another upgrader is working on this directory");
    }
    // A signal that interrupts the wait is the user's break, not a disk error.
    if (!locked.ok() && locked.error == EINTR) throw console::BreakRequest{};
    if (!locked.ok() && locked.error == ETIMEDOUT) {
        fail(ErrorNumber::PermissionDenied, FaultSite::LockHeld, {},
             "another upgrader is working on this directory, still after " +
                 std::to_string(wait.limit->count()) + " s");
    }
    if (!locked.ok()) failOn(DiskOperation::Lock, locked.error, FaultSite::LockHeld, ".");
}

// Takes the lock only to learn that the other run has ended, then gives it up. It holds nothing on
// return, so a new run may start at once.
void DataDirectory::awaitUnlocked(const LockWait& wait) {
    if (!wait.waits) return;
    lockForRun(wait);
    const sys::Outcome unlocked = sys::unlock(fd_.get());
    if (!unlocked.ok()) failOn(DiskOperation::Lock, unlocked.error, FaultSite::LockHeld, ".");
}

void DataDirectory::remove(std::string_view name, FaultSite site) {
    const sys::Outcome removed = sys::removeAt(fd_.get(), std::string(name).c_str());
    if (!removed.ok()) failOn(DiskOperation::Remove, removed.error, site, name);
}

// A name already gone counts as removed, so this can be repeated; remove fails on it.
void DataDirectory::removeIfThere(std::string_view name, FaultSite site) {
    const sys::Outcome removed = sys::removeAt(fd_.get(), std::string(name).c_str());
    if (!removed.ok() && removed.error != ENOENT)
        failOn(DiskOperation::Remove, removed.error, site, name);
}

void DataDirectory::rename(std::string_view from, std::string_view to, FaultSite site) {
    const sys::Outcome renamed =
        sys::renameAt(fd_.get(), std::string(from).c_str(), std::string(to).c_str());
    if (!renamed.ok()) failOn(DiskOperation::Rename, renamed.error, site, to);
}

// Acts on the directory's own descriptor, so it concerns the names in it, not the contents of the
// files; syncAll covers the whole file system.
void DataDirectory::sync(FaultSite site) {
    const sys::Outcome synced = sys::syncFile(fd_.get());
    if (!synced.ok()) failOn(DiskOperation::Sync, synced.error, site, ".");
}

void DataDirectory::syncAll(FaultSite site) {
    const sys::Outcome synced = sys::syncFileSystem(fd_.get());
    if (!synced.ok()) failOn(DiskOperation::Sync, synced.error, site, ".");
}

std::optional<DataDirectory::Space> DataDirectory::space() const {
    Space space{};
    // Failure gives no value instead of ending the run, so callers must allow for an unknown
    // amount.
    if (!sys::freeSpace(fd_.get(), space.free, space.blockSize).ok()) return std::nullopt;
    return space;
}

}  // namespace upgrader
