/*
 * Starts a program on a pseudo-terminal and plays both its user and its screen. The constructor
 * opens the terminal, forks, and learns the program's process number over a pipe. From then on the
 * test process writes keys to the master side, and what comes back is appended to output_ and fed
 * to the emulator. Output moves only while one of the waiting or pumping methods runs, so a test
 * must go through them before it looks at the screen. child_ is the process waited for and pid_
 * the program signalled; they differ only under job control.
 */
#include "tests/harness/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace harness {
namespace {

// For use between fork and exec: _exit skips the exit handlers and stdio buffers copied from the
// test process, which would otherwise run or be flushed twice. Descriptor 2 is normally the
// terminal by then, so the message turns up in the session's output.
[[noreturn]] void childFailed(const char* what) {
    const std::string message =
        std::string("harness child: ") + what + ": " + std::strerror(errno) + "\n";
    (void)!write(2, message.data(), message.size());
    _exit(127);
}

// Called before the chdir, so a relative path counts from the test's directory, not from
// options.directory.
void redirect(int fd, const std::string& path, int flags) {
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0) childFailed(path.c_str());
    dup2(opened, fd);
    close(opened);
}

// Globals because a signal handler is handed nothing but the signal number. They are set only in
// the process that acts as the shell.
pid_t shellsJob = -1;
volatile sig_atomic_t jobStopped = 0;

// The shell's bg (SIGUSR1) and fg (SIGUSR2), sent by the test. As a shell
// does, it continues the job only where it is stopped: fg of a job running in
// the background gives it the terminal and sends it nothing.
void onJobControl(int signal) {
    // The terminal changes hands before SIGCONT, so a job brought to the foreground already owns
    // it when it wakes and can set its mode without being stopped by SIGTTOU.
    tcsetpgrp(0, signal == SIGUSR2 ? shellsJob : getpgrp());
    if (jobStopped) {
        jobStopped = 0;
        // The negative number addresses the job's whole process group.
        kill(-shellsJob, SIGCONT);
    }
}

// In the child, with job control: the process that stays behind as the program's
// shell, waiting for it and ending as it ended.
[[noreturn]] void actAsShellFor(pid_t job) {
    // The job makes the same call for itself. Whichever process runs first, the group exists
    // before either relies on it; the later call changes nothing.
    setpgid(job, job);
    shellsJob = job;
    signal(SIGTTOU, SIG_IGN);  // a shell may take the terminal back at any time
    struct sigaction action {};
    action.sa_handler = onJobControl;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
    int status = 0;
    for (;;) {
        // WUNTRACED makes the wait return for a stop as well as for an end.
        const pid_t waited = waitpid(job, &status, WUNTRACED);
        if (waited < 0 && errno == EINTR) continue;
        // A stopped job leaves the terminal to the shell, which reads what is typed next.
        if (waited == job && WIFSTOPPED(status)) {
            jobStopped = 1;
            tcsetpgrp(0, getpgrp());
            continue;
        }
        break;
    }
    // Passing the status on lets running(), which waits for this process, report the program's own
    // result.
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    // The default action is put back so that the signal really ends this process. The exit below
    // is reached only if it does not: SIGTERM, 15, would then give 143.
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
}

// In the program, with job control: a process group of its own, in the foreground.
void becomeForegroundJob() {
    // The group has to exist before it can be given the terminal. It is still a background group
    // when it asks, which would stop it with SIGTTOU, hence the signal is ignored for that one
    // call. An ignored signal stays ignored across exec, so the default must be back before the
    // program starts.
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, getpgrp());
    signal(SIGTTOU, SIG_DFL);
}

}  // namespace

PtySession::PtySession(SessionOptions options) : emulator_(options.rows, options.columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.columns);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Without O_NONBLOCK the read loop in readAvailable would hang once the output is drained, and
    // type could block on a full input queue.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Keeps programs started by other sessions from inheriting this master.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // Taken before the program exists, so it is the mode a test compares with afterwards.
    tcgetattr(slave_, &initialMode_);

    std::string inputFile;
    if (options.standardInput) {
        char name[] = "/tmp/harness-input-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        inputFile = name;
        writeFile(inputFile, *options.standardInput);
    }
    if (!options.typeAhead.empty()) {
        type(options.typeAhead);
        // The terminal echoes what was typed on its own time: wait for the echo
        // (at least a byte for each typed one) before the program starts, so
        // that it stands before anything the program writes.
        if (initialMode_.c_lflag & ECHO) {
            // The limit keeps a short echo from hanging the test. Typing Y and Enter is 2 bytes
            // and echoes as 3, which is enough to go on.
            const auto end = std::chrono::steady_clock::now() + 2s;
            while (output_.size() < options.typeAhead.size() &&
                   std::chrono::steady_clock::now() < end) {
                readAvailable(10ms);
            }
        }
    }

    // Under job control the program is a grandchild, whose number this fork cannot return; the
    // program writes it into this pipe itself.
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("pipe failed");
    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
        close(report[0]);
        // Only a session leader without a controlling terminal can take one, so this comes before
        // TIOCSCTTY.
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        if (!inputFile.empty()) redirect(0, inputFile, O_RDONLY);
        if (options.standardOutputFile)
            redirect(1, *options.standardOutputFile, O_WRONLY | O_CREAT | O_TRUNC);
        // If the slave itself were 0, 1 or 2, closing it would take away a standard descriptor
        // just set up.
        if (slave_ > 2) close(slave_);
        close(master_);
        // Defaults first: options.environment may replace them, and unsetEnvironment has the last
        // word.
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        // LeakSanitizer cannot work under a tracer such as strace.
        if (options.command.front() == "strace") setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        for (const auto& [name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : options.unsetEnvironment) unsetenv(name.c_str());
        if (chdir(options.directory.c_str()) != 0) childFailed("chdir");
        // The outer process stays the session leader and acts as the shell; the inner one goes on
        // to become the program.
        if (options.jobControl) {
            const pid_t job = fork();
            if (job < 0) childFailed("fork");
            if (job > 0) {
                // The shell lives as long as the job. Holding this end open would keep the test's
                // read from seeing the end of the pipe if the job died before reporting.
                close(report[1]);
                actAsShellFor(job);
            }
            // A background job gets its own group too, but the terminal stays with the shell's.
            if (options.background) {
                setpgid(0, 0);
            } else {
                becomeForegroundJob();
            }
        }
        // exec keeps the process number, so it can be reported beforehand.
        const pid_t program = getpid();
        (void)!write(report[1], &program, sizeof program);
        close(report[1]);
        std::vector<char*> argv;
        for (std::string& word : options.command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        childFailed(argv[0]);
    }
    // With this copy open, the read below would never end if the child failed before reporting. As
    // it is, the read comes up short and pid_ falls back to child_.
    close(report[1]);
    if (read(report[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = child_;
    close(report[0]);
    inputFile_ = inputFile;  // removed with the session, when the child surely has it open
}

// Once exit_ is set the child has been reaped and its number may belong to another process, so
// nothing is killed then.
PtySession::~PtySession() {
    if (child_ > 0 && !exit_) {
        kill(pid_, SIGKILL);
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (!inputFile_.empty()) unlink(inputFile_.c_str());
    close(master_);
    close(slave_);
}

// With a limit of 5 s and a program that reads the key at once but stays, the key goes out at
// about 0, 2 and 4 s.
bool PtySession::pressUntilExit(std::string_view key, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
    };
    while (running() && left() > 0ms) {
        type(key);
        // Pressed again only once the program has read the key and has not
        // ended for a while: a key that ended the wait is never followed by one
        // that lands on the terminal handed back, and is echoed there.
        waitUntil([&] { return unreadInput() == 0 || !running(); }, left());
        waitUntil([&] { return !running(); }, std::min<std::chrono::milliseconds>(2s, left()));
    }
    return !running();
}

// Needs options.jobControl: only then is child_ the shell that handles SIGUSR1 and SIGUSR2.
void PtySession::jobToBackground() { kill(child_, SIGUSR1); }

void PtySession::jobToForeground() { kill(child_, SIGUSR2); }

void PtySession::type(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(master_, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (errno == EAGAIN) {
            // The input queue is full. Taking output meanwhile keeps a program that is blocked on
            // writing from never getting to its input.
            readAvailable(5ms);
        } else {
            throw std::runtime_error("typing into the terminal failed");
        }
    }
}

void PtySession::pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    do {
        // readAvailable returns at the first output, hence the loop. Rounding up turns a last 0.4
        // ms into 1 ms; rounded down to 0, poll would spin until the end.
        readAvailable(
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    } while (std::chrono::steady_clock::now() < end);
}

// Waits at most this long for a first byte, then takes all that is there. A negative time counts
// as zero, since poll would take it as forever.
void PtySession::readAvailable(std::chrono::milliseconds wait) {
    pollfd request{master_, POLLIN, 0};
    if (poll(&request, 1, static_cast<int>(std::max<long>(wait.count(), 0))) <= 0) return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) return;
        output_.append(buffer, static_cast<std::size_t>(got));
        emulator_.feed({buffer, static_cast<std::size_t>(got)});
    }
}

// The condition is tested before the clock, so even a limit of zero tests it once. Settling can
// carry a success up to 300 ms or so past the limit.
bool PtySession::waitUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) {
            // The rest of what the program wrote in the same go may still be on its
            // way: read until it is quiet, then look again.
            const auto settled = std::chrono::steady_clock::now() + 300ms;
            // Stops at the first read that adds nothing, or after 300 ms of steady output.
            for (std::size_t seen = 0;
                 seen != output_.size() && std::chrono::steady_clock::now() < settled;) {
                seen = output_.size();
                readAvailable(30ms);
            }
            // A state that held only halfway through a repaint fails here, and the wait goes on.
            if (condition()) return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        readAvailable(10ms);
    }
}

bool PtySession::waitForText(int row, int column, std::string_view text,
                             std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            std::string shown;
            // Collected cell by cell, so the column counts screen cells and not bytes. Whatever
            // follows the text on the row is ignored.
            for (int c = column; c <= emulator_.columns(); ++c)
                shown += utf8(emulator_.glyph(row, c));
            return shown.starts_with(text);
        },
        limit);
}

bool PtySession::running() {
    // The child can be reaped only once. A further waitpid would return -1, which the test below
    // takes for still running.
    if (exit_) return false;
    int status = 0;
    // A stopped program counts as running, since stops are not asked for here.
    if (waitpid(child_, &status, WNOHANG) != child_) return true;
    exit_ = WIFEXITED(status) ? ExitResult{true, WEXITSTATUS(status)}
                              : ExitResult{false, WTERMSIG(status)};
    // The last output can still be waiting in the terminal after the program is gone.
    readAvailable(0ms);
    return false;
}

// If the limit passes first, the result is a default ExitResult and the program is left running,
// for the destructor to kill.
ExitResult PtySession::waitForExit(std::chrono::milliseconds limit) {
    waitUntil([&] { return !running(); }, limit);
    pump(20ms);
    return exit_.value_or(ExitResult{});
}

void PtySession::sendSignal(int signal) { kill(pid_, signal); }

// Takes the input the program left behind, as the next reader of the terminal would. The bytes are
// gone from the queue afterwards.
std::string PtySession::shellReads() {
    const int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    std::string read;
    char bytes[256];
    for (ssize_t got; (got = ::read(slave_, bytes, sizeof bytes)) > 0;)
        read.append(bytes, static_cast<std::size_t>(got));
    // The program's standard descriptors are duplicates of slave_ and share its flags, so
    // O_NONBLOCK left on would reach them too.
    fcntl(slave_, F_SETFL, flags);
    return read;
}

// While the terminal is in line mode, only finished lines count: a Y without Enter gives 0, with
// Enter 2.
int PtySession::unreadInput() const {
    int queued = 0;
    ioctl(slave_, FIONREAD, &queued);
    return queued;
}

termios PtySession::terminalMode() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
}

void PtySession::resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The emulator changes first, so that a repaint at the new size is not fed to a screen of the
    // old one. The ioctl makes the kernel send SIGWINCH to the foreground group if the size really
    // changed.
    emulator_.resize(rows, columns);
    ioctl(master_, TIOCSWINSZ, &size);
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tally-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // A test may have taken write permission from the directory, and its entries could not be
    // removed without it. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Blocks until the command ends. Standard output and standard error share the one output file.
ExitResult runWithoutTerminal(const std::vector<std::string>& command, const std::string& directory,
                              const std::string& input, const std::string& output) {
    char name[] = "/tmp/harness-input-XXXXXX";
    close(mkstemp(name));
    writeFile(name, input);
    // Everything the child needs is made before the fork: tests run this from
    // several threads, and after a fork only plain system calls are safe.
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("ASAN_OPTIONS="))
            variables.emplace_back(*variable);
    }
    // Looked for anywhere in the command, as it may stand behind a prefix such as the one from
    // asAnotherUser.
    if (std::find(command.begin(), command.end(), "strace") != command.end()) {
        variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");  // it cannot work under ptrace
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // execve does not search PATH: a bare strace becomes /usr/bin/strace, a name with a slash is
    // used as given.
    const std::string program = command.front().find('/') == std::string::npos
                                    ? "/usr/bin/" + command.front()
                                    : command.front();
    const pid_t child = fork();
    if (child == 0) {
        // A new session has no controlling terminal, so the program cannot reach the test's own
        // through /dev/tty.
        setsid();
        const int in = open(name, O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    unlink(name);
    return WIFEXITED(status) ? ExitResult{true, WEXITSTATUS(status)}
                             : ExitResult{false, WTERMSIG(status)};
}

ProcessStat processStat(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one. Two characters on is field 3, the state;
    // skipping 4 to 13 leads to 14 and 15, the user and system time in clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    ProcessStat stat;
    fields >> stat.state;
    std::string skip;
    for (int field = 4; field <= 13; ++field) fields >> skip;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    stat.ticks = user + system;
    return stat;
}

// A prefix for a command: root passes file permission checks, so tests of refused access need
// another user. It is empty when the tests do not run as root.
std::vector<std::string> asAnotherUser() {
    if (geteuid() != 0) return {};
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace harness
