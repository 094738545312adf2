#include "terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/terminfo.h"

namespace console {
namespace {

constexpr int KeyboardFd = 0;

// What the signal handlers need; written before they are installed, then only
// read by them (the flags excepted).
struct SignalShared {
    int screenFd = -1;
    int keyboardFd = -1;
    int wakeFd = -1;
    bool rawWanted = false;
    termios original{};
    termios raw{};
    // The hand-back, with the terminal's usual cursor shape where the tool changed it.
    std::string handBack;
    std::string handBackWithShape;
    std::string wrapOff;
    // The bytes that leave the screen at a clean line, in two slots: the one in
    // force is whole while the other is written.
    static constexpr std::size_t LeaveLimit = 128;
    char leave[2][LeaveLimit] = {};
    std::size_t leaveLength[2] = {0, 0};
    volatile std::sig_atomic_t leaveSlot = 0;
    volatile std::sig_atomic_t breakPending = 0;
    volatile std::sig_atomic_t repaintPending = 0;
    volatile std::sig_atomic_t shapeChanged = 0;
    volatile std::sig_atomic_t waitingForKey = 0;
};
SignalShared shared;

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

void writeRaw(int fd, const char* bytes, std::size_t length) {
    if (fd >= 0) (void)!::write(fd, bytes, length);
}

void wake() {
    const char byte = 0;
    writeRaw(shared.wakeFd, &byte, 1);
}

bool inForeground(int fd) { return ::tcgetpgrp(fd) == ::getpgrp(); }

// The signal handlers call the system directly, and only what is
// async-signal-safe: tcsetattr, tcgetpgrp, write, sigaction, sigprocmask, raise.
// In the background the terminal is no longer the tool's: it is left alone.
void restoreForSignal() {
    if (shared.rawWanted && inForeground(shared.keyboardFd)) {
        ::tcsetattr(shared.keyboardFd, TCSANOW, &shared.original);
    }
    if (shared.screenFd >= 0 && inForeground(shared.screenFd)) {
        const int slot = shared.leaveSlot;
        writeRaw(shared.screenFd, shared.leave[slot], shared.leaveLength[slot]);
        const std::string& handBack =
            shared.shapeChanged ? shared.handBackWithShape : shared.handBack;
        writeRaw(shared.screenFd, handBack.data(), handBack.size());
    }
}

void unblockAndRaise(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

void onEndingSignal(int signal) {
    restoreForSignal();
    std::signal(signal, SIG_DFL);
    unblockAndRaise(signal);
}

void onBreak(int) {
    shared.breakPending = 1;
    wake();
}

void onResize(int) {
    shared.repaintPending = 1;
    wake();
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// Back from a stop (or from a stop that the system refused, in an orphaned
// process group): raw mode again when in the foreground, and a repaint.
// Sent on in the background (bg) while it waits for a key, it stops again
// until it is in the foreground, as a job that reads the terminal there does
// (the system does not stop an orphaned one, which goes on); at work, it draws
// nothing until it is in the foreground again, where the next flush repaints it.
void resumeAfterStop() {
    if (shared.waitingForKey && shared.rawWanted && !inForeground(shared.keyboardFd)) {
        ::kill(0, SIGTTIN);  // stops here until the fg's SIGCONT
    }
    if (shared.rawWanted && inForeground(shared.keyboardFd)) {
        ::tcsetattr(shared.keyboardFd, TCSANOW, &shared.raw);
    }
    if (shared.screenFd >= 0 && inForeground(shared.screenFd)) {
        writeRaw(shared.screenFd, shared.wrapOff.data(), shared.wrapOff.size());
    }
    shared.repaintPending = 1;
    wake();
}

void onContinue(int) {
    const int savedErrno = errno;
    resumeAfterStop();
    errno = savedErrno;
}

void onStop(int signal) {
    const int savedErrno = errno;
    restoreForSignal();
    std::signal(signal, SIG_DFL);
    unblockAndRaise(signal);  // stops here until SIGCONT
    install(SIGTSTP, onStop);
    resumeAfterStop();
    errno = savedErrno;
}

volatile std::sig_atomic_t continued = 0;
void onContinueWhileWaiting(int) { continued = 1; }

// A job started in the background whose screen or keyboard is the terminal
// waits for the foreground before it takes the terminal, stopped as any job
// that reads the terminal there is; each `bg` stops it again, and `fg` lets it
// go on. A job the system does not stop (an orphaned one, with no shell to
// bring it back) goes on without the screen, as a script's does.
void awaitForeground() {
    const int terminal = sys::isTerminal(1) ? 1 : sys::isTerminal(KeyboardFd) ? KeyboardFd : -1;
    if (terminal < 0) return;
    struct sigaction previous {};
    struct sigaction waiting {};
    waiting.sa_handler = onContinueWhileWaiting;
    sigemptyset(&waiting.sa_mask);
    ::sigaction(SIGCONT, &waiting, &previous);
    while (!sys::inForegroundOf(terminal)) {
        continued = 0;
        if (!sys::signalJob(SIGTTIN).ok() || !continued) break;
    }
    ::sigaction(SIGCONT, &previous, nullptr);
}

termios rawModeOf(termios mode) {
    mode.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    mode.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

bool localeIsUtf8() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

TerminalSession::TerminalSession() {
    sys::ensureStandardDescriptors();
    awaitForeground();
    pickScreen();
    describeScreen();
    makeWakePipe();
    shareWithSignalHandlers();
    pickKeyboard();
    takeOverSignals();
    enterRawMode();
}

// The screen is for a person: standard output when it is a terminal, else the
// terminal standard input is, and only for a job in its foreground. A tool run
// by a script (neither stream a terminal), or started in the background,
// draws nothing and never opens the terminal.
void TerminalSession::pickScreen() {
    screenIsStandardOutput_ = sys::isTerminal(1) && sys::inForegroundOf(1);
    if (!sys::isTerminal(1) && sys::isTerminal(KeyboardFd) && sys::inForegroundOf(KeyboardFd)) {
        sys::Outcome opened = sys::openFile("/dev/tty", O_RDWR | O_NOCTTY);
        if (opened.ok()) screen_.reset(static_cast<int>(opened.value));
    }
}

// Before anything is drawn or read: a terminal the console cannot draw on is
// refused here.
void TerminalSession::describeScreen() {
    if (showsScreen()) {
        TerminalDescription description = describeTerminal(std::getenv("TERM"));
        traits_.controls = std::move(description.controls);
        terminalKeys_ = std::move(description.keys);
    }
    traits_.encoding = localeIsUtf8() ? GlyphEncoding::Utf8 : GlyphEncoding::Ascii;
    measure(traits_.rows, traits_.columns);
}

// What a signal handler writes to wake the tool's wait.
void TerminalSession::makeWakePipe() {
    int pipeFds[2];
    if (sys::makePipe(pipeFds).ok()) {
        wakeRead_.reset(pipeFds[0]);
        wakeWrite_.reset(pipeFds[1]);
    }
}

void TerminalSession::shareWithSignalHandlers() {
    shared.screenFd = screenFd();
    shared.wakeFd = wakeWrite_.get();
    shared.handBack = handBackSequence(traits_, false);
    shared.handBackWithShape = handBackSequence(traits_, true);
    shared.wrapOff = traits_.controls.wrapOff;
}

// Raw mode only for a job in the foreground: one in the background would be
// stopped for changing it.
void TerminalSession::pickKeyboard() {
    keyboardIsTerminal_ =
        sys::isTerminal(KeyboardFd) && sys::getTerminalMode(KeyboardFd, &shared.original).ok();
    if (keyboardIsTerminal_ && sys::inForegroundOf(KeyboardFd)) {
        const cc_t erase = shared.original.c_cc[VERASE];
        if (erase != _POSIX_VDISABLE && erase != 0) eraseCharacter_ = erase;
        shared.keyboardFd = KeyboardFd;
        shared.raw = rawModeOf(shared.original);
        shared.rawWanted = true;
    }
}

void TerminalSession::takeOverSignals() {
    // A closed pipe or a file-size limit is an error of the write, reported as such.
    takeOver(SIGPIPE, SIG_IGN);
    takeOver(SIGXFSZ, SIG_IGN);
    for (int signal : EndingSignals) takeOver(signal, onEndingSignal);
    takeOver(SIGINT, onBreak);
    takeOver(SIGWINCH, onResize);
    takeOver(SIGTSTP, onStop);
    takeOver(SIGCONT, onContinue);
}

// TCSANOW: keys typed before the start stay in the input queue. They were
// typed under the cooked mode, which turned Enter into LF: counted here, so
// that the keyboard takes their LF for Enter.
void TerminalSession::enterRawMode() {
    if (!shared.rawWanted) return;
    int queued = 0;
    if (sys::controlDevice(KeyboardFd, FIONREAD, &queued).ok()) typedAhead_ = queued;
    // A terminal that keeps its line mode still shows the screen; its keys then
    // come a line at a time.
    static_cast<void>(sys::setTerminalMode(KeyboardFd, &shared.raw));
}

TerminalSession::~TerminalSession() { handBack(); }

void TerminalSession::waitingForKey(bool waiting) { shared.waitingForKey = waiting ? 1 : 0; }

void TerminalSession::interruptOnCtrlC(bool on) {
    if (!shared.rawWanted) return;
    termios mode = shared.raw;
    if (on) {
        mode.c_lflag |= ISIG;
        mode.c_cc[VINTR] = 0x03;
        mode.c_cc[VQUIT] = _POSIX_VDISABLE;
        mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    } else {
        mode.c_lflag &= ~tcflag_t(ISIG);
    }
    // The mode a resume takes again is this one too.
    shared.raw = mode;
    if (sys::inForegroundOf(KeyboardFd)) static_cast<void>(sys::setTerminalMode(KeyboardFd, &mode));
}

void TerminalSession::resumeInForeground() {
    enterRawMode();
    if (inForeground())
        static_cast<void>(sys::writeAll(screenFd(), shared.wrapOff.data(), shared.wrapOff.size()));
    shared.repaintPending = 1;
}

// A signal the tool was started with ignored (under nohup, say) stays ignored;
// the others get `handler` until the hand-back puts their old actions back.
void TerminalSession::takeOver(int signal, void (*handler)(int)) {
    SavedAction saved{signal, {}};
    if (::sigaction(signal, nullptr, &saved.action) != 0 || saved.action.sa_handler == SIG_IGN) {
        return;
    }
    savedActions_.push_back(saved);
    install(signal, handler);
}

void TerminalSession::handBack() {
    if (handedBack_) return;
    handedBack_ = true;
    for (const SavedAction& saved : savedActions_)
        ::sigaction(saved.signal, &saved.action, nullptr);
    savedActions_.clear();
    // In the background the terminal is another job's: its mode was given back
    // at the stop that sent this one there.
    if (shared.rawWanted && sys::inForegroundOf(KeyboardFd)) {
        // Keys the tool did not read are not left for the shell.
        // The hand-back has no one left to tell of a failure: it does what it can.
        static_cast<void>(sys::discardTerminalInput(KeyboardFd));
        static_cast<void>(sys::setTerminalMode(KeyboardFd, &shared.original));
    }
    shared.rawWanted = false;
    const std::string& handBack = shared.shapeChanged ? shared.handBackWithShape : shared.handBack;
    if (inForeground())
        static_cast<void>(sys::writeAll(screenFd(), handBack.data(), handBack.size()));
    shared.screenFd = -1;
    shared.wakeFd = -1;
}

void TerminalSession::measure(int& rows, int& columns) const {
    rows = ScreenRows;
    columns = ScreenColumns;
    winsize size{};
    if (showsScreen() && sys::controlDevice(screenFd(), TIOCGWINSZ, &size).ok() &&
        size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
}

bool TerminalSession::inForeground() const {
    return showsScreen() && sys::inForegroundOf(screenFd());
}

void TerminalSession::drainWake() {
    char bytes[64];
    while (wakeRead_.valid() && sys::readSome(wakeRead_.get(), bytes, sizeof bytes).value > 0) {
    }
}

bool TerminalSession::takeBreak() {
    if (!shared.breakPending) return false;
    shared.breakPending = 0;
    return true;
}

bool TerminalSession::takeRepaint() {
    if (!shared.repaintPending) return false;
    shared.repaintPending = 0;
    return true;
}

void TerminalSession::noteCursorShapeChanged() { shared.shapeChanged = 1; }

bool TerminalSession::suspend() {
    // Where the stop signal was ignored at the start (no job control), it is
    // not taken over: the key does nothing.
    const bool stoppable =
        std::any_of(savedActions_.begin(), savedActions_.end(),
                    [](const SavedAction& saved) { return saved.signal == SIGTSTP; });
    return stoppable && sys::signalJob(SIGTSTP).ok();
}

void TerminalSession::noteLeaveSequence(const std::string& bytes) {
    const int slot = 1 - shared.leaveSlot;
    const std::size_t length = std::min(bytes.size(), SignalShared::LeaveLimit);
    std::copy_n(bytes.data(), length, shared.leave[slot]);
    shared.leaveLength[slot] = length;
    shared.leaveSlot = slot;
}

}  // namespace console
