/*
 * Wraps Linux system calls so that a failure comes back as an errno value inside an Outcome.
 * Results pass through fromResult, and calls that can simply be repeated go through
 * retryInterrupted, which hides EINTR; pollFor, lockExclusivelyWaiting and resolveHost let a
 * signal end the wait instead. The transfer loops build on the single reads and writes and report
 * the bytes moved even when an error stopped them. Lock holders and process users are found by
 * parsing text from /proc. The waiting lock borrows signal handlers and a timer that belong to the
 * whole process.
 */
#include "system/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace sys {
namespace {

// Has to be applied directly to the call's result, before anything else can change errno. On
// success the error is set to 0, since errno may still hold an older failure.
Outcome fromResult(long result) {
    if (result < 0) return {result, errno};
    return {result, 0};
}

// Repeats a call that a signal interrupted before it transferred anything.
template <typename Call>
Outcome retryInterrupted(Call call) {
    // The call is made anew on each pass, so the lambdas given here must be repeatable with the
    // same arguments.
    for (;;) {
        Outcome outcome = fromResult(call());
        if (outcome.error != EINTR) return outcome;
    }
}

}  // namespace

// O_CLOEXEC is added to whatever the caller asks, so the descriptor does not leak into a program
// started later.
Outcome openFile(const char* path, int flags, mode_t mode) {
    return retryInterrupted([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

Outcome closeFile(int fd) {
    // Linux releases the descriptor even when close is interrupted: never retry.
    return fromResult(::close(fd));
}

// F_DUPFD_CLOEXEC rather than dup, which would clear close-on-exec on the new descriptor. The 0 is
// the lowest number it may take.
Outcome duplicate(int fd) { return fromResult(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

Outcome readSome(int fd, void* buffer, std::size_t size) {
    return retryInterrupted([&] { return ::read(fd, buffer, size); });
}

Outcome writeSome(int fd, const void* buffer, std::size_t size) {
    return retryInterrupted([&] { return ::write(fd, buffer, size); });
}

Outcome writeAll(int fd, const void* buffer, std::size_t size) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        Outcome outcome = writeSome(fd, bytes + done, size - done);
        // The value tells how much went out before the error: if 4096 of 10000 bytes were written
        // and the next write fails, the result is 4096 with that error.
        if (!outcome.ok()) return {static_cast<long>(done), outcome.error};
        if (outcome.value == 0) return {static_cast<long>(done), EIO};
        done += static_cast<std::size_t>(outcome.value);
    }
    return {static_cast<long>(done), 0};
}

Outcome readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    return retryInterrupted([&] { return ::pread(fd, buffer, size, offset); });
}

Outcome writeAt(int fd, const void* buffer, std::size_t size, off_t offset) {
    return retryInterrupted([&] { return ::pwrite(fd, buffer, size, offset); });
}

Outcome readAllAt(int fd, void* buffer, std::size_t size, off_t offset) {
    char* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        Outcome outcome = readAt(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (!outcome.ok()) return {static_cast<long>(done), outcome.error};
        // The end of the file is no error. Asked for 4096 bytes with 1000 left, this returns 1000
        // with error 0, so a caller that needs them all compares the value with the size.
        if (outcome.value == 0) break;
        done += static_cast<std::size_t>(outcome.value);
    }
    return {static_cast<long>(done), 0};
}

Outcome writeAllAt(int fd, const void* buffer, std::size_t size, off_t offset) {
    const char* bytes = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        Outcome outcome = writeAt(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
        if (!outcome.ok()) return {static_cast<long>(done), outcome.error};
        // A write that takes nothing would repeat forever, so it is turned into an error.
        if (outcome.value == 0) return {static_cast<long>(done), ENOSPC};
        done += static_cast<std::size_t>(outcome.value);
    }
    return {static_cast<long>(done), 0};
}

// The pieces are taken by value because the loop moves their start and length forward; the buffers
// they point to are only read. `first` is the first piece not yet written whole, and `done` counts
// bytes over all pieces, so the file position is offset + done.
Outcome writeAllAtV(int fd, std::vector<iovec> pieces, off_t offset) {
    std::size_t done = 0;
    std::size_t first = 0;
    while (first < pieces.size()) {
        // The system refuses more than IOV_MAX pieces in one call; the rest go in later rounds.
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        const Outcome outcome = retryInterrupted([&] {
            return ::pwritev(fd, pieces.data() + first, count, offset + static_cast<off_t>(done));
        });
        if (!outcome.ok()) return {static_cast<long>(done), outcome.error};
        if (outcome.value == 0) return {static_cast<long>(done), ENOSPC};
        // With pieces of 100, 50 and 200 bytes and 120 written, the first piece is passed, 20
        // bytes remain, and the second is cut to its last 30. The next call starts there at offset
        // + 120. Since the comparison is >=, empty pieces that follow a finished one are passed
        // too.
        auto written = static_cast<std::size_t>(outcome.value);
        done += written;
        // Past the pieces written whole, and into the one written in part.
        while (first < pieces.size() && written >= pieces[first].iov_len) {
            written -= pieces[first].iov_len;
            ++first;
        }
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
            pieces[first].iov_len -= written;
        }
    }
    return {static_cast<long>(done), 0};
}

Outcome truncateFile(int fd, off_t length) {
    return retryInterrupted([&] { return ::ftruncate(fd, length); });
}

Outcome syncFile(int fd) {
    return retryInterrupted([&] { return ::fsync(fd); });
}

Outcome syncFileSystem(int fd) {
    return retryInterrupted([&] { return ::syncfs(fd); });
}

Outcome statFile(int fd, struct stat* info) { return fromResult(::fstat(fd, info)); }

Outcome statPath(const char* path, struct stat* info) { return fromResult(::stat(path, info)); }

Outcome openDirectory(const char* path) { return openFile(path, O_RDONLY | O_DIRECTORY); }

Outcome makeDirectory(const char* path, mode_t mode) {
    return retryInterrupted([&] { return ::mkdir(path, mode); });
}

Outcome namesIn(int directory, std::vector<std::string>& names) {
    // A second descriptor: closedir closes the one it is given.
    const Outcome duplicated = duplicate(directory);
    if (!duplicated.ok()) return duplicated;
    const int copy = static_cast<int>(duplicated.value);
    // The copy shares its read position with `directory`, so an earlier listing may have left it
    // at the end; the rewind below makes each call list from the start.
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        // When fdopendir fails the copy still belongs to this function. Its errno is kept first,
        // because close may overwrite it.
        const int error = errno;
        ::close(copy);
        return {-1, error};
    }
    ::rewinddir(listing);
    names.clear();
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be 0 before each call. It is cleared again in the loop because storing a name may change
    // it.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Taken before closedir can change it. After an error `names` keeps the entries read so far.
    const int error = errno;
    ::closedir(listing);
    return error != 0 ? Outcome{-1, error} : Outcome{0, 0};
}

Outcome cloneFile(int to, int from) {
    return retryInterrupted([&] { return ::ioctl(to, FICLONE, from); });
}

Outcome openAt(int directory, const char* name, int flags, mode_t mode, Resolution resolution) {
    flags |= O_CLOEXEC;
    if (resolution == Resolution::NoLinks) {
        open_how how{};
        // Through unsigned first, so that a set top bit would not be extended into the upper half,
        // which openat2 would reject as unknown flags.
        how.flags = static_cast<__u64>(static_cast<unsigned>(flags));
        // openat2 answers EINVAL to a mode given without a creating flag, where openat ignores it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const Outcome opened = retryInterrupted(
            [&] { return ::syscall(SYS_openat2, directory, name, &how, sizeof how); });
        // Kernels before 5.6, and sandboxes that refuse the call: no link followed at all.
        if (opened.error != ENOSYS && opened.error != EPERM) return opened;
        // O_NOFOLLOW looks at the last part of a path only, which covers links here because the
        // name is a single one without a slash.
        flags |= O_NOFOLLOW;
    }
    return retryInterrupted([&] { return ::openat(directory, name, flags, mode); });
}

// With flags 0 this removes a file or a link itself, but not a directory.
Outcome removeAt(int directory, const char* name) {
    return fromResult(::unlinkat(directory, name, 0));
}

Outcome replaceAt(int directory, const char* from, const char* to) {
    return fromResult(::renameat2(directory, from, directory, to, 0));
}

Outcome renameAt(int directory, const char* from, const char* to) {
    const Outcome renamed =
        fromResult(::renameat2(directory, from, directory, to, RENAME_NOREPLACE));
    // File systems without the flag (some network ones) rename plainly.
    if (renamed.error != EINVAL && renamed.error != ENOSYS) return renamed;
    return fromResult(::renameat(directory, from, directory, to));
}

Outcome freeSpace(int fd, std::uint64_t& bytes, std::uint64_t& blockSize) {
    struct statvfs space {};
    const Outcome stated = fromResult(::fstatvfs(fd, &space));
    if (!stated.ok()) return stated;
    // f_bavail counts in units of f_frsize; the preferred transfer size f_bsize is used only where
    // that is 0. With 1000 free blocks of 4096 bytes the result is 4096000. On failure both
    // outputs stay as they were.
    blockSize = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
    bytes = std::uint64_t(space.f_bavail) * blockSize;
    return stated;
}

std::uint64_t fileSizeLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return limit.rlim_cur;
}

std::uint64_t openFileLimit() {
    rlimit limit{};
    // A failed query gives 0 here, whereas fileSizeLimit gives UINT64_MAX, as for no limit.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

Outcome lockExclusively(int fd) {
    return retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

namespace {

// Set by the wait's own handlers; the wait looks at them each time the lock
// call is interrupted.
volatile std::sig_atomic_t waitBroken = 0;
// SIGALRM comes here as well and sets nothing: its whole effect is to interrupt the lock call so
// that the loop checks its deadline.
void onWaitSignal(int signal) {
    if (signal == SIGINT) waitBroken = 1;
}

// The wait looks at the clock and at Ctrl+C this often: a signal that came
// just before it went back to sleep is seen then.
constexpr auto WaitHeartbeat = std::chrono::milliseconds(250);

}  // namespace

// Sleeps in a blocking flock and is woken by a repeating timer. SIGINT, SIGALRM, ITIMER_REAL and
// waitBroken are shared by the whole process, so two such waits must not run at once, and nothing
// else may use that timer meanwhile.
Outcome lockExclusivelyWaiting(int fd, std::optional<std::chrono::milliseconds> limit) {
    struct sigaction wake {};
    wake.sa_handler = onWaitSignal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: the lock call ends on the signal
    struct sigaction previousInterrupt {};
    struct sigaction previousAlarm {};
    // Cleared before the handler is installed; a Ctrl+C that ended an earlier wait would otherwise
    // end this one at its first beat.
    waitBroken = 0;
    ::sigaction(SIGINT, nullptr, &previousInterrupt);
    // The old action is queried without changing it, so that an ignored SIGINT stays ignored
    // throughout.
    const bool interruptible = previousInterrupt.sa_handler != SIG_IGN;
    if (interruptible) ::sigaction(SIGINT, &wake, nullptr);
    ::sigaction(SIGALRM, &wake, &previousAlarm);
    itimerval beat{};
    beat.it_interval.tv_usec = beat.it_value.tv_usec =
        static_cast<suseconds_t>(std::chrono::microseconds(WaitHeartbeat).count());
    ::setitimer(ITIMER_REAL, &beat, nullptr);
    const auto deadline =
        limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
    Outcome outcome;
    for (;;) {
        outcome = fromResult(::flock(fd, LOCK_EX));
        // Leaves on success as well as on a real error, as both differ from EINTR.
        if (outcome.error != EINTR) break;
        if (waitBroken) break;
        // Checked only after an interruption, so the limit is rounded up to a beat: with 600 ms
        // the wait gives up at about 750 ms. Even with a limit of 0 the lock is tried first, and a
        // free one is taken.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            outcome.error = ETIMEDOUT;
            break;
        }
    }
    // The timer is stopped before the old SIGALRM action returns; a late beat would otherwise
    // reach that action, which by default ends the process.
    const itimerval stopped{};
    ::setitimer(ITIMER_REAL, &stopped, nullptr);
    ::sigaction(SIGALRM, &previousAlarm, nullptr);
    if (interruptible) ::sigaction(SIGINT, &previousInterrupt, nullptr);
    return outcome;
}

Outcome unlock(int fd) {
    return retryInterrupted([&] { return ::flock(fd, LOCK_UN); });
}

namespace {

// The zeroed struct matters beyond the fields set here: open file description locks require l_pid
// to be 0.
struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;  // to the end, however long the file grows
    return range;
}

}  // namespace

Outcome lockForWriting(int fd) {
    struct flock range = wholeFile(F_WRLCK);
    return retryInterrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &range); });
}

Outcome testWriteLock(int fd, bool& heldElsewhere) {
    // A read lock conflicts with a write lock only.
    struct flock range = wholeFile(F_RDLCK);
    const Outcome asked = retryInterrupted([&] { return ::fcntl(fd, F_OFD_GETLK, &range); });
    // The system writes its answer into `range`: F_UNLCK if the read lock could be had, else the
    // lock in its way. Locks held through this same open file do not conflict. On failure the flag
    // is false, so the outcome has to be looked at first.
    heldElsewhere = asked.ok() && range.l_type != F_UNLCK;
    return asked;
}

Outcome pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    return fromResult(::poll(fds, count, timeoutMs));
}

Outcome makePipe(int fds[2]) { return fromResult(::pipe2(fds, O_CLOEXEC | O_NONBLOCK)); }

Outcome getTerminalMode(int fd, termios* mode) { return fromResult(::tcgetattr(fd, mode)); }

Outcome setTerminalMode(int fd, const termios* mode) {
    return retryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, mode); });
}

Outcome discardTerminalInput(int fd) { return fromResult(::tcflush(fd, TCIFLUSH)); }

Outcome controlDevice(int fd, unsigned long request, void* argument) {
    return retryInterrupted([&] { return ::ioctl(fd, request, argument); });
}

// The lookup is glibc's own asynchronous getaddrinfo: the same sources
// (nsswitch.conf, resolv.conf) as the plain call, waited for with a deadline,
// and no thread of this program's to look after.
Outcome resolveHost(const std::string& host, std::uint16_t port, int timeoutMs,
                    std::vector<SocketAddress>& addresses, std::string& error,
                    const std::function<bool()>& stop) {
    // What the lookup reads while it runs; one given up on may still be running
    // at the end, so that it is never freed from under it.
    struct Lookup {
        std::string host;
        std::string service;
        addrinfo hints{};
        gaicb request{};
    };
    // On the heap and without an owning pointer, because a lookup that cannot be cancelled goes on
    // using this memory after the function has returned.
    auto* lookup = new Lookup{host, std::to_string(port), {}, {}};
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    // The service is always the port in digits, so no service name needs looking up.
    lookup->hints.ai_flags = AI_NUMERICSERV;
    // The pointers go to the strings inside the Lookup, not to the caller's, which may be gone
    // while an abandoned lookup still runs.
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[1] = {&lookup->request};
    int status = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status == 0 && ::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        // `stop` may be empty. It is asked on each pass, and where it says yes just as the time
        // runs out, EINTR wins over ETIMEDOUT.
        const bool stopped = stop && stop();
        if (left.count() <= 0 || stopped) {
            // Only a confirmed cancellation means the resolver has let go of the memory.
            if (::gai_cancel(&lookup->request) == EAI_CANCELED) delete lookup;
            error = stopped ? "given up" : "no answer in time";
            return {-1, stopped ? EINTR : ETIMEDOUT};
        }
        // Splits the time left into seconds and the rest: 2500000000 ns become 2 s and 500000000
        // ns.
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        static_cast<void>(::gai_suspend(requests, 1, &wait));  // each way out looks again
    }
    // A nonzero status means that the request was never queued, so its own error is asked for only
    // when queuing worked.
    if (status == 0) status = ::gai_error(&lookup->request);
    // The result list is a separate allocation; its pointer is saved before the Lookup goes.
    addrinfo* found = lookup->request.ar_result;
    delete lookup;
    if (status != 0) {
        error = ::gai_strerror(status);
        // The resolver's codes are not errno values, so EHOSTUNREACH stands for them in the
        // Outcome while `error` carries the exact words.
        return {-1, status == EAI_SYSTEM ? errno : EHOSTUNREACH};
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Each address is copied whole, since the list is freed below. The entries are appended:
        // what `addresses` held before stays and is counted in the result.
        SocketAddress address{entry->ai_family, {}, entry->ai_addrlen};
        std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return {static_cast<long>(addresses.size()), 0};
}

Outcome openStreamSocket(int family) {
    const Outcome opened =
        fromResult(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!opened.ok()) return opened;
    // The result of setting the option is not looked at: a socket without it still works, only
    // small writes may be held back.
    const int on = 1;
    ::setsockopt(static_cast<int>(opened.value), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return opened;
}

Outcome connectSocket(int fd, const SocketAddress& address) {
    // Not repeated after EINTR: an interrupted connect goes on by itself, and a second call would
    // report that instead of the outcome.
    return fromResult(
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length));
}

Outcome pendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    const Outcome asked = fromResult(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length));
    // The connection's error is moved into the Outcome's error, so ok() means connected. Reading
    // SO_ERROR also clears it, so a second call would no longer show the same failure.
    return asked.ok() ? Outcome{0, error} : asked;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

// Without a controlling terminal tcgetpgrp gives -1, which equals no process group, so the answer
// is false.
bool inForegroundOf(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

uid_t effectiveUser() { return ::geteuid(); }

std::int64_t secondsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

std::string utcMinute(std::int64_t seconds) {
    const auto at = static_cast<time_t>(seconds);
    tm parts{};
    // Fails when the year does not fit into an int.
    if (::gmtime_r(&at, &parts) == nullptr) return "an unknown time";
    char text[32];
    // Seconds are cut off, not rounded: both 0 and 59 give "1970-01-01 00:00 UTC".
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// Copied into a string at once, because strerror may reuse its buffer on the next call.
std::string errorText(int error) { return std::strerror(error); }

void ensureStandardDescriptors() {
    // Goes upwards so that the numbers below `fd` are already taken when /dev/null is opened.
    // These descriptors are opened without O_CLOEXEC, so programs started later inherit them like
    // ordinary standard streams.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace sys

namespace sys {

namespace {

// The process number in "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF",
// the fifth word; none where the system gives none (-1 for some locks).
std::optional<pid_t> processOfLockLine(std::string_view line) {
    std::size_t at = 0;
    // Each round skips the spaces before a word and then the word. In the line above, four rounds
    // pass "1:", "FLOCK", "ADVISORY" and "WRITE" and stop at the space before 1234.
    for (int word = 0; word < 4; ++word) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
        if (at == std::string_view::npos) return std::nullopt;
    }
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    long process = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
        process = process * 10 + (line[at] - '0');
    // For "-1" the digit loop stops at the minus sign with 0, which yields no process.
    return process > 0 ? std::optional(static_cast<pid_t>(process)) : std::nullopt;
}

// A small file of the system's, whole ("" where it cannot be read).
std::string procFile(const char* path) {
    const Outcome opened = openFile(path, O_RDONLY);
    if (!opened.ok()) return {};
    const UniqueFd file(static_cast<int>(opened.value));
    std::string text;
    char chunk[4096];
    // Read to the end in chunks, because files under /proc report a size of 0 and cannot be sized
    // beforehand.
    for (;;) {
        const Outcome read = readSome(file.get(), chunk, sizeof chunk);
        if (!read.ok() || read.value == 0) break;
        text.append(chunk, static_cast<std::size_t>(read.value));
    }
    return text;
}

}  // namespace

std::optional<uid_t> processUser(pid_t process) {
    const std::string path = "/proc/" + std::to_string(process) + "/status";
    const std::string status = procFile(path.c_str());
    // "Uid:\t0\t0\t0\t0": the real user first.
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    // The newline in the search ties "Uid:" to the start of a line. From there the first digit
    // begins the real user, and strtoul stops at the tab after it: "Uid:\t1000\t0" gives 1000.
    const std::size_t digits = status.find_first_of("0123456789", at);
    if (digits == std::string::npos) return std::nullopt;
    return static_cast<uid_t>(std::strtoul(status.c_str() + digits, nullptr, 10));
}

bool exclusiveLockHeld(int fd) { return lockHolder(fd).held; }

LockHolder lockHolder(int fd) {
    struct stat status {};
    if (!statFile(fd, &status).ok()) return {};
    const std::string table = procFile("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the device's major and
    // minor numbers in hexadecimal, then the inode. A line of a waiter starts "->".
    char file[64];
    // For device 8:1 and inode 5678 this is " 08:01:5678 ". The spaces keep it from matching
    // inside longer numbers, such as inode 56789 or major number 108.
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        // A last line without a newline is still examined; `start` then passes the size and ends
        // the loop.
        if (end == std::string::npos) end = table.size();
        const std::string_view line(table.data() + start, end - start);
        if (line.find("FLOCK") != std::string_view::npos &&
            line.find("->") == std::string_view::npos &&
            line.find(file) != std::string_view::npos) {
            return {true, processOfLockLine(line)};
        }
        start = end + 1;
    }
    return {};
}

Outcome signalJob(int signal) { return fromResult(::kill(0, signal)); }

Outcome mayWriteDirectory(int fd) {
    // Creating or removing a name needs both write and search permission on the directory.
    // AT_EACCESS tests the effective user, as the later operations will, where the default is the
    // real one.
    return fromResult(::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS));
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so a caller that wants them
// calls changeMode afterwards.
Outcome changeOwner(int fd, uid_t owner, gid_t group) {
    return retryInterrupted([&] { return ::fchown(fd, owner, group); });
}

Outcome changeMode(int fd, mode_t mode) {
    return retryInterrupted([&] { return ::fchmod(fd, mode); });
}

}  // namespace sys
