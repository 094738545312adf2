// The one thin layer over the operating system. The calls of both tools on
// files, devices and the terminal go through here, so that each returns its
// error the same way and a fault can be traced (or injected with strace) at one
// place. Only the signal handlers and their installation (console/terminal) call
// the system directly: a handler may use nothing but async-signal-safe calls.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {

// The result of one call: a count or descriptor on success, else the errno value.
struct [[nodiscard]] Outcome {
    long value = 0;
    int error = 0;
    bool ok() const { return error == 0; }
};

Outcome openFile(const char* path, int flags, mode_t mode = 0);
Outcome closeFile(int fd);
// A second descriptor of the same open file, its offset shared.
Outcome duplicate(int fd);
Outcome readSome(int fd, void* buffer, std::size_t size);
Outcome writeSome(int fd, const void* buffer, std::size_t size);
// Writes all of the buffer, resuming after partial writes; stops at the first
// error, and at a write that takes nothing (EIO: the device took no byte).
Outcome writeAll(int fd, const void* buffer, std::size_t size);
Outcome readAt(int fd, void* buffer, std::size_t size, off_t offset);
Outcome writeAt(int fd, const void* buffer, std::size_t size, off_t offset);
// Reads or writes all `size` bytes at `offset`, resuming after partial transfers;
// a read stops early only at the end of the file.
Outcome readAllAt(int fd, void* buffer, std::size_t size, off_t offset);
Outcome writeAllAt(int fd, const void* buffer, std::size_t size, off_t offset);
// The pieces one after another from `offset`, in as few calls as the system
// takes, resuming after partial transfers; a write that takes nothing is ENOSPC.
Outcome writeAllAtV(int fd, std::vector<iovec> pieces, off_t offset);
Outcome truncateFile(int fd, off_t length);

Outcome syncFile(int fd);
// Makes the whole file system of `fd` durable: one call for many files.
Outcome syncFileSystem(int fd);
Outcome statFile(int fd, struct stat* info);
Outcome statPath(const char* path, struct stat* info);

// Files reached through an open directory, by a name in it (no slash).
Outcome openDirectory(const char* path);
// A new directory of permission bits `mode` (less the umask); EEXIST where a
// name, even a link, stands there.
Outcome makeDirectory(const char* path, mode_t mode);
// The names in the open directory, "." and ".." left out.
Outcome namesIn(int directory, std::vector<std::string>& names);
// Makes `to` share the blocks of `from` where the file system can (FICLONE);
// EOPNOTSUPP, EXDEV or EINVAL where it cannot.
Outcome cloneFile(int to, int from);
enum class Resolution {
    Anywhere,  // links followed wherever they lead
    // No symbolic link is followed at all, not even one within the directory
    // (ELOOP), and nothing leads out of it (EXDEV).
    NoLinks,
};
Outcome openAt(int directory, const char* name, int flags, mode_t mode, Resolution resolution);
Outcome removeAt(int directory, const char* name);
// Renames within the directory, never over an existing name where the file
// system can refuse that.
Outcome renameAt(int directory, const char* from, const char* to);
// Renames `from` to `to` within the directory, replacing what stands in `to`
// (a link there is replaced, not followed).
Outcome replaceAt(int directory, const char* from, const char* to);
// The bytes the file system of `fd` has free for this user, and its block size.
Outcome freeSpace(int fd, std::uint64_t& bytes, std::uint64_t& blockSize);
// The largest file this process may write (RLIMIT_FSIZE), or UINT64_MAX.
std::uint64_t fileSizeLimit();
// How many descriptors this process may hold open at once (RLIMIT_NOFILE).
std::uint64_t openFileLimit();

// An exclusive lock on the open file or directory that dies with its process;
// EWOULDBLOCK when another process holds one.
Outcome lockExclusively(int fd);
// The same, waited for while another process holds it, asleep: for `limit` at
// the most where one is given (then ETIMEDOUT), until Ctrl+C's SIGINT (then
// EINTR; one ignored, as under nohup, stays ignored).
Outcome lockExclusivelyWaiting(int fd, std::optional<std::chrono::milliseconds> limit);
Outcome unlock(int fd);
// Whether any process holds such a lock on the file of `fd`, taking none (from
// the system's table of locks; false where it cannot be read).
bool exclusiveLockHeld(int fd);
// The same, with the process that holds it where the system says.
struct LockHolder {
    bool held = false;
    std::optional<pid_t> process;
};
LockHolder lockHolder(int fd);
// The real user of a running process, where the system says.
std::optional<uid_t> processUser(pid_t process);
// Whether this process may create and remove files in the directory `fd`.
Outcome mayWriteDirectory(int fd);
// A write lock on the whole open file, held by this descriptor (an open file
// description lock): EAGAIN when another holds one. Network file systems pass
// it to the server.
Outcome lockForWriting(int fd);
// Whether another open file holds a write lock on the file, taking none.
Outcome testWriteLock(int fd, bool& heldElsewhere);
// Waits for the descriptors; an interrupting signal returns with EINTR.
Outcome pollFor(pollfd* fds, nfds_t count, int timeoutMs);
// A pipe whose ends do not block and are not inherited.
Outcome makePipe(int fds[2]);
Outcome getTerminalMode(int fd, termios* mode);
Outcome setTerminalMode(int fd, const termios* mode);
Outcome discardTerminalInput(int fd);
Outcome controlDevice(int fd, unsigned long request, void* argument);
// Stream sockets, for a printer on the network. The addresses of `host` at
// `port`, in the order to try them, looked up for `timeoutMs` at the most
// (ETIMEDOUT after it); on failure the error is getaddrinfo's text.
struct SocketAddress {
    int family;
    sockaddr_storage address;
    socklen_t length;
};
// Given up with EINTR where `stop`, asked whenever a signal wakes the wait, says so.
Outcome resolveHost(const std::string& host, std::uint16_t port, int timeoutMs,
                    std::vector<SocketAddress>& addresses, std::string& error,
                    const std::function<bool()>& stop);
// A TCP socket that does not block and sends each write at once (TCP_NODELAY).
Outcome openStreamSocket(int family);
// Starts connecting; EINPROGRESS while it goes on (wait for the socket to be writable).
Outcome connectSocket(int fd, const SocketAddress& address);
// The error a connection ended with (SO_ERROR), 0 when it was made.
Outcome pendingSocketError(int fd);
bool isTerminal(int fd);
// Sends `signal` to this process's job (its process group), as the terminal
// sends the keys' signals: SIGTSTP to stop it, SIGTTIN to wait for the terminal.
Outcome signalJob(int signal);
// Whether this process's group is the foreground one of the terminal `fd`.
bool inForegroundOf(int fd);
uid_t effectiveUser();
// The time now, in seconds since 1970 (UTC).
std::int64_t secondsNow();
// "2027-01-04 14:12 UTC"
std::string utcMinute(std::int64_t seconds);
// Gives the open file an owner and group; `mode` its permission bits.
Outcome changeOwner(int fd, uid_t owner, gid_t group);
Outcome changeMode(int fd, mode_t mode);
// The system's words for an errno value.
std::string errorText(int error);
// Opens /dev/null on standard input, output or error where one is closed, so that
// no file the tool opens later takes its number.
void ensureStandardDescriptors();

// A descriptor that is closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        // What close could report of written data, the syncs before it have.
        if (fd_ >= 0) static_cast<void>(closeFile(fd_));
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace sys
