// Turns the bytes a terminal sends for keys into keys. It knows nothing of where
// the bytes come from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/key.h"

namespace console {

// A key as a particular terminal sends it, beyond the sequences the decoder
// knows: `bytes` start with ESC.
struct TerminalKey {
    std::string bytes;
    KeyName name;
    KeyModifier modifier = KeyModifier::None;
};

struct KeyDecoderSettings {
    // The byte the terminal sends for Backspace (its erase character).
    std::uint8_t eraseCharacter = 127;
    // Whether typed characters arrive as UTF-8, to be turned into code page 437.
    bool utf8 = true;
    // The terminal's own keys; they win over the sequences the decoder knows.
    std::vector<TerminalKey> terminalKeys = {};
};

class KeyDecoder {
public:
    explicit KeyDecoder(KeyDecoderSettings settings) : settings_(settings) {}

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole key, or nothing while no key (or only the start of one) waits.
    std::optional<Key> next();
    // True while the buffer holds the start of a sequence that more bytes may finish.
    bool waitingForMore() const;
    // No more bytes came in time: a lone ESC is the Esc key, any other unfinished
    // sequence is dropped.
    void giveUpWaiting();
    void clear() {
        buffer_.clear();
        escapeTimedOut_ = false;
    }

private:
    KeyDecoderSettings settings_;
    std::string buffer_;
    bool escapeTimedOut_ = false;
};

}  // namespace console
