// Reads and writes the upgrader's journal as its documented layout says, apart
// from the tool's own code: to tell whether a file can be put back from it, and
// to craft journals for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/upgrader/data_set.h"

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

inline constexpr std::uint64_t Unreadable = ~std::uint64_t(0);

// The manifest's bytes for a run of `files` files; the records follow it.
inline constexpr std::size_t manifestSize(std::size_t files) { return 29 + 16 * files; }

struct FileState {
    std::uint64_t originalLength = 0;  // Unreadable: a TVTOTCLR.DAT that could not be read
    std::uint32_t savedChecksum = 0;   // of its first min(length, rewrite length) bytes
    std::uint32_t rewrittenChecksum = 0;
};

struct Manifest {
    std::string totalsRecord;  // 15 bytes
    std::vector<FileState> files;
};

// "TVUPGJ03", totals record (15), files (2), for each file its original length (8),
// saved checksum (4) and rewritten checksum (4), then CRC-32C of all before (4).
inline std::string manifest(const Manifest& manifest) {
    std::string out = "TVUPGJ03" + manifest.totalsRecord;
    append(out, manifest.files.size(), 2);
    for (const FileState& file : manifest.files) {
        append(out, file.originalLength, 8);
        append(out, file.savedChecksum, 4);
        append(out, file.rewrittenChecksum, 4);
    }
    append(out, crc32c(out), 4);
    return out;
}

inline std::optional<Manifest> parseManifest(const std::string& bytes) {
    // A conversion's journal, or a revert's.
    if (bytes.size() < 29 ||
        (bytes.compare(0, 8, "TVUPGJ03") != 0 && bytes.compare(0, 8, "TVREVJ03") != 0))
        return std::nullopt;
    const std::size_t count = littleEndian(bytes, 23, 2);
    const std::size_t end = 25 + 16 * count;
    if (bytes.size() < end + 4 || littleEndian(bytes, end, 4) != crc32c(bytes.substr(0, end)))
        return std::nullopt;
    Manifest out{bytes.substr(8, 15), {}};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 25 + 16 * i;
        out.files.push_back({littleEndian(bytes, at, 8),
                             static_cast<std::uint32_t>(littleEndian(bytes, at + 8, 4)),
                             static_cast<std::uint32_t>(littleEndian(bytes, at + 12, 4))});
    }
    return out;
}

inline std::string fileName(int index) {
    return index == 0 ? "TVTOTCLR.DAT" : "TV" + std::to_string(index) + ".DAT";
}

// The bytes from the start of a file that its rewrite writes.
inline std::size_t rewriteLength(int index, int entryTotal) {
    return index == 0 ? 21u
                      : 210u * static_cast<std::size_t>(dataset::fileRecords(entryTotal, index));
}

// The manifest a run of `entryTotal` entries makes of these files, as the
// layouts say the files become (TVTOTCLR.DAT missing when not given).
inline Manifest manifestOf(const dataset::Files& files, int entryTotal) {
    Manifest out{files.at("TVTOTDAT.DAT").substr(0, 15), {}};
    const dataset::Files converted = dataset::dataSet20(entryTotal);
    for (int index = 0; index <= dataset::entryFileCount(entryTotal); ++index) {
        const std::string name = fileName(index);
        const std::string original = files.count(name) ? files.at(name) : "";
        const std::size_t rewrite = rewriteLength(index, entryTotal);
        std::string rewritten = converted.at(name).substr(0, rewrite);
        out.files.push_back(
            {original.size(), crc32c(original.substr(0, rewrite)), crc32c(rewritten)});
    }
    return out;
}

struct Record {
    int index = 0;  // 0 TVTOTCLR.DAT, n TVn.DAT
    std::string savedBytes;
};

// "TVSV", index (2), saved length (4), the saved bytes; the manifest's checksum
// of the saved bytes is the record's check.
inline std::string record(const Record& record) {
    std::string out = "TVSV";
    append(out, static_cast<std::uint64_t>(record.index), 2);
    append(out, record.savedBytes.size(), 4);
    out += record.savedBytes;
    return out;
}

// The manifest, then the records.
inline std::string journal(const Manifest& inForce, const std::vector<Record>& records) {
    std::string out = manifest(inForce);
    for (const Record& r : records) out += record(r);
    return out;
}

// Every record after the manifest that is there whole, as its length says; the
// caller checks its bytes against the manifest.
inline std::vector<Record> wholeRecords(const std::string& bytes) {
    std::vector<Record> records;
    const std::size_t start = bytes.size() >= 25 ? manifestSize(littleEndian(bytes, 23, 2)) : 0;
    for (std::size_t at = bytes.find("TVSV", start); at != std::string::npos;
         at = bytes.find("TVSV", at + 1)) {
        if (at + 10 > bytes.size()) break;
        const std::size_t saved = littleEndian(bytes, at + 6, 4);
        if (at + 10 + saved > bytes.size()) continue;
        records.push_back(
            {static_cast<int>(littleEndian(bytes, at + 4, 2)), bytes.substr(at + 10, saved)});
    }
    return records;
}

// The file as it was before the run, from a record that checks out against the
// manifest; nothing when there is none.
inline std::optional<std::string> restore(const std::string& journal, const std::string& current,
                                          int index) {
    const std::optional<Manifest> parsed = parseManifest(journal);
    if (!parsed || index >= static_cast<int>(parsed->files.size())) return std::nullopt;
    const FileState& state = parsed->files[static_cast<std::size_t>(index)];
    for (const Record& r : wholeRecords(journal)) {
        if (r.index != index || crc32c(r.savedBytes) != state.savedChecksum) continue;
        std::string original = r.savedBytes;
        if (current.size() > original.size()) original += current.substr(original.size());
        original.resize(state.originalLength, '\0');
        return original;
    }
    return std::nullopt;
}

}  // namespace journal_reader
