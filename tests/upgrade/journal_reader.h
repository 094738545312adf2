// Reads the upgrader's journal file as its documented format says, apart from
// the tool's own code, to tell whether a file can be put back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace journal_reader {

struct Entry {
    std::string fileName;
    std::uint64_t originalLength = 0;
    std::string savedBytes;
};

// CRC-32 (IEEE), bit by bit.
inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::uint64_t littleEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(bytes[at + std::size_t(i)])) << (8 * i);
    }
    return value;
}

// "TVJOURN1", name length (1), name, original length (8), saved length (8),
// saved bytes, CRC-32 of all before (4).
inline std::optional<Entry> parse(const std::string& bytes) {
    if (bytes.size() < 29 || bytes.compare(0, 8, "TVJOURN1") != 0) return std::nullopt;
    const std::size_t nameLength = static_cast<unsigned char>(bytes[8]);
    if (bytes.size() < 29 + nameLength) return std::nullopt;
    Entry entry;
    entry.fileName = bytes.substr(9, nameLength);
    entry.originalLength = littleEndian(bytes, 9 + nameLength, 8);
    const std::uint64_t saved = littleEndian(bytes, 17 + nameLength, 8);
    if (bytes.size() != 29 + nameLength + saved) return std::nullopt;
    entry.savedBytes = bytes.substr(25 + nameLength, saved);
    if (littleEndian(bytes, bytes.size() - 4, 4) != crc32(bytes.substr(0, bytes.size() - 4)))
        return std::nullopt;
    return entry;
}

// The file as it was before the rewrite the entry describes.
inline std::string restore(const std::string& current, const Entry& entry) {
    std::string original = entry.savedBytes;
    if (current.size() > original.size()) original += current.substr(original.size());
    original.resize(entry.originalLength, '\0');
    return original;
}

}  // namespace journal_reader
