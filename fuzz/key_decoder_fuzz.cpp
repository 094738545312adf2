// Any bytes from a terminal, split anywhere, waited on or not: the decoder gives
// only well-formed keys and never holds more than one unfinished sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Some runs with keys of a terminal's own, overlapping the usual sequences.
    std::vector<console::TerminalKey> terminalKeys;
    if (data[0] & 4) {
        terminalKeys = {{"\x1b"
                         "A",
                         console::KeyName::Up},
                        {"\x1b[1;5", console::KeyName::F1},
                        {"\x1b[1;5D", console::KeyName::Left, console::KeyModifier::Ctrl},
                        {"\x1bxy", console::KeyName::F5}};
    }
    console::KeyDecoder decoder(
        {static_cast<std::uint8_t>(data[0] & 1 ? 8 : 127), (data[0] & 2) != 0, terminalKeys});
    std::size_t at = 1;
    while (at < size) {
        const std::size_t chunk = 1 + data[at] % 16;
        const bool timeOut = data[at] & 0x80;
        ++at;
        const std::size_t length = std::min(chunk, size - at);
        decoder.feed(std::string(reinterpret_cast<const char*>(data + at), length));
        at += length;
        if (timeOut) decoder.giveUpWaiting();
        while (auto key = decoder.next()) {
            // A character has no name; a named key no character.
            const bool character = key->name == console::KeyName::Character;
            if (!character && key->character != 0) __builtin_trap();
            if (key->name > console::KeyName::ShiftTab) __builtin_trap();
        }
    }
    decoder.giveUpWaiting();
    while (decoder.next()) {
    }
    if (decoder.waitingForMore()) __builtin_trap();
    return 0;
}
