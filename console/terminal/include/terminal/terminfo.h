// A terminal's description from the terminfo database: the control sequences
// the renderer sends it, and the bytes its keys send.
#pragma once

#include <stdexcept>
#include <vector>

#include "keys/key_decoder.h"
#include "screen/terminal_controls.h"

namespace console {

struct TerminalDescription {
    TerminalControls controls;
    std::vector<TerminalKey> keys;
};

// Thrown when TERM names no terminal that the console can draw on; the message
// names TERM.
class UnusableTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description of terminal type `type`, the value of TERM (null when unset).
TerminalDescription describeTerminal(const char* type);

}  // namespace console
