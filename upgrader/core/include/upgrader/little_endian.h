// The integers of the tool's own files (the journal, the run record), least
// significant byte first: written onto a text, and read from the front of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace upgrader {

inline void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads from the front of a text; the caller asks has() before each read.
class LittleEndianReader {
public:
    explicit LittleEndianReader(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t count) const { return at_ + count <= bytes_.size(); }
    std::uint64_t number(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint64_t(static_cast<std::uint8_t>(bytes_[at_ + std::size_t(i)]))
                     << (8 * i);
        }
        at_ += static_cast<std::size_t>(count);
        return value;
    }
    std::string_view take(std::size_t count) {
        const std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }
    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace upgrader
