// The data directory of a run: opened once, and every file of it reached
// through that one descriptor by its plain name, so that no rename of the
// directory and no link made in it meanwhile takes the run elsewhere.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/system.h"
#include "upgrader/fault_sites.h"

namespace upgrader {

// Whether a run waits for another that holds the directory (--wait), and for
// how long at the most; none waits unless asked.
struct LockWait {
    bool waits = false;
    std::optional<std::chrono::seconds> limit;
};
inline constexpr LockWait NoWait{};

// Whether a file that does not exist is an error or is created empty.
enum class Presence { Required, CreatedWhenMissing };

// A file of the directory, opened, then checked through its descriptor.
struct OpenedFile {
    sys::UniqueFd fd;
    struct stat status {};
    int access = 0;   // O_RDWR, O_WRONLY or O_RDONLY: what the system granted
    int refusal = 0;  // why read-and-write access was refused, where it was
};

class DataDirectory {
public:
    // The directory at `path` ("." for a run); "Path not found" when it is not
    // there. Where another user than the one running may write it (another
    // owner, or write permission for its group or others), no symbolic link is
    // followed, every file must have only the one name, and a journal must be
    // the running user's or the directory owner's.
    static DataDirectory open(const std::string& path);
    // The directory as the user named it: what failures name their files within.
    const std::string& path() const { return path_; }

    // Opens the named file for reading and writing without blocking (a FIFO or
    // a device never holds the run up), falling back to write-only and then
    // read-only access where that is refused; takes it only if it is a regular
    // file. "File not found" when it is missing.
    OpenedFile openFile(std::string_view name, FaultSite site) const;
    // The same, or nothing when it is missing (a link to nothing is no file).
    std::optional<OpenedFile> openIfThere(std::string_view name, FaultSite site) const;
    // The same, or a new empty file where it is missing: created with O_EXCL,
    // never through a link, with the permission bits `newMode` (less the umask).
    OpenedFile openOrCreate(std::string_view name, FaultSite site, mode_t newMode) const;
    // Opens the file for reading only, on the same terms.
    OpenedFile openForReading(std::string_view name, FaultSite site) const;
    // The same where the name leads to a regular file; nothing where it leads
    // to anything else, nowhere, or (where others may write the directory)
    // through a link. A file that is there and cannot be read fails at `site`.
    std::optional<OpenedFile> openIfRegular(std::string_view name, FaultSite site) const;
    // The names the directory holds.
    std::vector<std::string> names(FaultSite site) const;
    // The journal's own rules: never a link, never created but where asked, and
    // then readable by its owner alone (it holds the data's bytes); one left
    // behind trusted as checkTrusted says.
    std::optional<OpenedFile> openJournal(std::string_view name, int flags, FaultSite site,
                                          uid_t dataOwner) const;
    // A file the run decides by (the journal, TVTOTCLR.DAT), where another user
    // may write the directory, must be the running user's, the directory
    // owner's, or `dataOwner`'s (TVTOTDAT.DAT's owner, whose data it is, as a
    // root run in a shared root directory leaves it): otherwise anyone who can
    // write the directory could have put it there. Refused at `site`.
    void checkTrusted(std::string_view name, const struct stat& file, uid_t dataOwner,
                      FaultSite site) const;
    // Whether the name is there, as anything at all (a link is not followed).
    bool contains(std::string_view name) const;

    // One run at a time in the directory, from the answer to the end: the lock
    // is on the directory itself, so no rename within it escapes the lock, and
    // it goes with the process however the process ends. Where another run
    // holds it: "Permission denied", or as `wait` says, a wait for it.
    void lockForRun(const LockWait& wait);
    // Waits, as `wait` says, until no other run holds the lock, and takes none.
    void awaitUnlocked(const LockWait& wait);
    // Whether any process holds that lock now, taking none.
    bool lockHeld() const { return sys::exclusiveLockHeld(fd_.get()); }
    sys::LockHolder lockHolder() const { return sys::lockHolder(fd_.get()); }
    // "Path/File access error" where this user cannot create a file in it.
    void checkTakesNewFiles(FaultSite site) const;

    void remove(std::string_view name, FaultSite site);
    // Gone already counts as removed.
    void removeIfThere(std::string_view name, FaultSite site);
    void rename(std::string_view from, std::string_view to, FaultSite site);
    // The directory's entries made durable.
    void sync(FaultSite site);
    // The whole file system of the directory made durable: every file of it,
    // and the directory's entries too.
    void syncAll(FaultSite site);

    // What the file system has free for this user, where it says.
    struct Space {
        std::uint64_t free;
        std::uint64_t blockSize;
    };
    std::optional<Space> space() const;

    dev_t device() const { return status_.st_dev; }
    int descriptor() const { return fd_.get(); }

private:
    // "File not found" for a name that is not there; "Path not found" once the
    // directory itself has been removed.
    console::ErrorNumber missingFileError() const;
    DataDirectory(std::string path, sys::UniqueFd fd, const struct stat& status,
                  bool othersMayWrite)
        : path_(std::move(path)),
          fd_(std::move(fd)),
          status_(status),
          othersMayWrite_(othersMayWrite) {}
    // Takes the descriptor just opened with `access` and checks the file through
    // it: a regular file; where others may write the directory, with no other name.
    OpenedFile takeOpened(std::string_view name, long fd, OpenedFile file, FaultSite site) const;
    sys::Resolution resolution() const {
        return othersMayWrite_ ? sys::Resolution::NoLinks : sys::Resolution::Anywhere;
    }
    [[noreturn]] void failToOpen(std::string_view name, int error, FaultSite site) const;
    // Read and write access, else the most the system grants; `file` says which.
    sys::Outcome openWithFallback(const std::string& name, OpenedFile& file) const;

    std::string path_;
    sys::UniqueFd fd_;
    struct stat status_ {};
    bool othersMayWrite_;
};

}  // namespace upgrader
