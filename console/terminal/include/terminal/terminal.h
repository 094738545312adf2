// The terminal a tool runs on: which descriptors show the screen and give the
// keys, raw input mode entered and left in this one place, and the signals that
// must hand the terminal back or ask for a repaint.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "keys/key_decoder.h"
#include "screen/renderer.h"
#include "system/system.h"

namespace console {

class TerminalSession {
public:
    // Picks the screen (standard output when it is a terminal, else the controlling
    // terminal, else none) and reads its description, or throws UnusableTerminal
    // before anything is changed; picks the keyboard (standard input when it is a
    // terminal), puts it in raw mode without discarding keys typed ahead, and
    // installs the signal handlers.
    TerminalSession();
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Leaves raw mode and writes the hand-back sequence to the screen (with the
    // usual cursor shape, once the shape was changed); later calls do nothing.
    void handBack();

    int screenFd() const {
        return screen_.valid() ? screen_.get() : screenIsStandardOutput_ ? 1 : -1;
    }
    bool showsScreen() const { return screenFd() >= 0; }
    // Whether the tool's job is in the foreground of its screen's terminal now:
    // only then is anything drawn.
    bool inForeground() const;
    bool screenIsStandardOutput() const { return screenIsStandardOutput_; }
    bool keyboardIsTerminal() const { return keyboardIsTerminal_; }
    std::uint8_t eraseCharacter() const { return eraseCharacter_; }
    // How many bytes were waiting when raw mode began: typed under the cooked mode.
    int typedAhead() const { return typedAhead_; }
    const TerminalTraits& traits() const { return traits_; }
    // What the screen terminal's keys send, from its description.
    const std::vector<TerminalKey>& terminalKeys() const { return terminalKeys_; }
    // Rows and columns of the screen terminal now (25 by 80 when it does not say).
    void measure(int& rows, int& columns) const;

    // Readable after a signal that the tool must notice (break, resize, resume).
    int wakeFd() const { return wakeRead_.get(); }
    // Whether the tool is waiting for a key now: continued in the background
    // then, it stops until it is in the foreground, as a job that reads the
    // terminal there does.
    void waitingForKey(bool waiting);
    // While `on`, Ctrl+C on the keyboard is an interrupt, as in line mode (and
    // only Ctrl+C): for a wait that reads no key.
    void interruptOnCtrlC(bool on);
    // Raw mode again, and a repaint asked for: for a job that finds itself in
    // the foreground again, which a shell's fg of a running job does not tell it.
    void resumeInForeground();
    void drainWake();
    bool takeBreak();
    bool takeRepaint();
    // Stops the tool's job as Ctrl+Z stops a program in line mode: the terminal
    // handed back, the job stopped until fg, then raw mode again and a repaint
    // asked for. False where the job cannot be stopped.
    bool suspend();
    // Tells the signal handlers that the cursor shape was changed, so that the
    // shape is restored on every way out.
    void noteCursorShapeChanged();
    // What a signal that ends the tool writes before the hand-back, so that the
    // shell goes on at a clean line: the bytes that leave the screen as it is now.
    void noteLeaveSequence(const std::string& bytes);

private:
    struct SavedAction {
        int signal;
        struct sigaction action;
    };
    void takeOver(int signal, void (*handler)(int));
    // The constructor's steps, in its order.
    void pickScreen();
    void describeScreen();
    void makeWakePipe();
    void shareWithSignalHandlers();
    void pickKeyboard();
    void takeOverSignals();
    void enterRawMode();

    std::vector<SavedAction> savedActions_;
    sys::UniqueFd screen_;  // the controlling terminal, when standard output is not one
    bool screenIsStandardOutput_ = false;
    bool keyboardIsTerminal_ = false;
    std::uint8_t eraseCharacter_ = 127;
    int typedAhead_ = 0;
    TerminalTraits traits_;
    std::vector<TerminalKey> terminalKeys_;
    sys::UniqueFd wakeRead_;
    sys::UniqueFd wakeWrite_;
    bool handedBack_ = false;
};

}  // namespace console
