// The keyboard: keys from the terminal in raw mode, decoded, or the bytes of
// redirected standard input taken one at a time as they stand.
#pragma once

#include <chrono>
#include <string>

#include "keys/key_decoder.h"
#include "terminal/terminal.h"

namespace console {

enum class InputEvent {
    Pressed,     // `key` holds the key
    NoKey,       // nothing waiting
    EndOfInput,  // redirected input exhausted, or the terminal hung up
    Break,       // Ctrl+Break, which on a terminal is a SIGINT from outside
};

struct KeyInput {
    InputEvent event = InputEvent::NoKey;
    Key key;
};

class Keyboard {
public:
    explicit Keyboard(TerminalSession& session);

    // Returns at once.
    KeyInput poll();
    // Sleeps in the kernel until a byte arrives, an unfinished escape sequence
    // has waited long enough, or a signal needs attention.
    void awaitInput();
    // Drops keys typed ahead (on the terminal only: a redirected input is data).
    void discardTypeAhead();

private:
    bool readTerminalBytes();  // false when the terminal hung up

    TerminalSession& session_;
    int typedAhead_;  // bytes still to come that were typed before raw mode
    KeyDecoder decoder_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point sequenceDeadline_{};
};

}  // namespace console
