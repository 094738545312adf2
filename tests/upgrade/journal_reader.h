// Reads and writes the upgrader's journal as its documented layout says, apart
// from the tool's own code: to tell whether a file can be put back from it, and
// to craft journals for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace journal_reader {

// CRC-32C (Castagnoli), bit by bit.
inline std::uint32_t crc32c(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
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

inline void append(std::string& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Slot {
    std::uint64_t sequence = 0;
    std::string totalsRecord;  // 15 bytes
    int done = 0;
};

// A slot of 64 bytes: "TVUPGJ02", sequence (8), totals record (15), files done
// (2), zeros to byte 60, CRC-32C of bytes 0-59 (4).
inline std::string slot(const Slot& slot) {
    std::string out = "TVUPGJ02";
    append(out, slot.sequence, 8);
    out += slot.totalsRecord;
    append(out, static_cast<std::uint64_t>(slot.done), 2);
    out.resize(60, '\0');
    append(out, crc32c(out), 4);
    return out;
}

inline std::optional<Slot> parseSlot(const std::string& bytes, std::size_t at) {
    if (bytes.size() < at + 64 || bytes.compare(at, 8, "TVUPGJ02") != 0) return std::nullopt;
    const std::string checked = bytes.substr(at, 60);
    if (littleEndian(bytes, at + 60, 4) != crc32c(checked)) return std::nullopt;
    return Slot{littleEndian(bytes, at + 8, 8), bytes.substr(at + 16, 15),
                static_cast<int>(littleEndian(bytes, at + 31, 2))};
}

struct Record {
    std::uint64_t batch = 0;
    int index = 0;  // 0 TVTOTCLR.DAT, n TVn.DAT
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t originalLength = 0;
    std::uint64_t rewriteLength = 0;
    bool saved = true;
    std::string savedBytes;
};

// "TVSV", batch (8), index (2), device (8), inode (8), original length (8),
// rewrite length (8), saved (1), saved length (8), saved bytes, CRC-32C (4).
inline std::string record(const Record& record) {
    std::string out = "TVSV";
    append(out, record.batch, 8);
    append(out, static_cast<std::uint64_t>(record.index), 2);
    append(out, record.device, 8);
    append(out, record.inode, 8);
    append(out, record.originalLength, 8);
    append(out, record.rewriteLength, 8);
    append(out, record.saved ? 1 : 0, 1);
    append(out, record.savedBytes.size(), 8);
    out += record.savedBytes;
    append(out, crc32c(out), 4);
    return out;
}

// Slots at 0 and 512, the batch's records from 1024.
inline std::string journal(const Slot& inForce, const std::vector<Record>& records) {
    std::string out = slot(inForce);
    out.resize(1024, '\0');
    for (const Record& r : records) out += record(r);
    return out;
}

// The whole records at the start of the batch region, each with where it stands.
inline std::vector<std::pair<std::size_t, Record>> wholeRecords(const std::string& bytes) {
    std::vector<std::pair<std::size_t, Record>> records;
    for (std::size_t at = 1024; at + 59 <= bytes.size();) {
        if (bytes.compare(at, 4, "TVSV") != 0) break;
        const std::uint64_t saved = littleEndian(bytes, at + 47, 8);
        const std::size_t end = at + 55 + saved + 4;
        if (saved > bytes.size() || end > bytes.size()) break;
        if (littleEndian(bytes, end - 4, 4) != crc32c(bytes.substr(at, end - 4 - at))) break;
        Record r;
        r.batch = littleEndian(bytes, at + 4, 8);
        r.index = static_cast<int>(littleEndian(bytes, at + 12, 2));
        r.device = littleEndian(bytes, at + 14, 8);
        r.inode = littleEndian(bytes, at + 22, 8);
        r.originalLength = littleEndian(bytes, at + 30, 8);
        r.rewriteLength = littleEndian(bytes, at + 38, 8);
        r.saved = bytes[at + 46] == 1;
        r.savedBytes = bytes.substr(at + 55, saved);
        records.emplace_back(at, r);
        at = end;
    }
    return records;
}

struct Pending {
    Slot slot;
    std::vector<Record> records;  // of the batch in force, up to the first damaged one
};

inline std::optional<Pending> parse(const std::string& bytes) {
    std::optional<Slot> inForce;
    for (std::size_t at : {std::size_t(0), std::size_t(512)}) {
        const std::optional<Slot> candidate = parseSlot(bytes, at);
        if (candidate && (!inForce || candidate->sequence > inForce->sequence)) inForce = candidate;
    }
    if (!inForce) return std::nullopt;
    Pending pending{*inForce, {}};
    for (const auto& [at, record] : wholeRecords(bytes)) {
        if (record.batch != inForce->sequence) break;
        pending.records.push_back(record);
    }
    return pending;
}

inline std::string fileName(int index) {
    return index == 0 ? "TVTOTCLR.DAT" : "TV" + std::to_string(index) + ".DAT";
}

// The file as it was before the rewrite the record describes.
inline std::string restore(const std::string& current, const Record& record) {
    std::string original = record.savedBytes;
    if (current.size() > original.size()) original += current.substr(original.size());
    original.resize(record.originalLength, '\0');
    return original;
}

}  // namespace journal_reader
