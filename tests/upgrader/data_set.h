// Release 1.52 data sets for the tests, and the release 2.0 files they must
// become, built here from the layouts as documented rather than by the tool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "tests/harness/pty_session.h"

namespace dataset {

inline constexpr int Widths152[11] = {30, 30, 2, 2, 25, 25, 4, 5, 4, 1, 78};
inline constexpr int Widths20[11] = {30, 30, 2, 2, 25, 25, 8, 5, 4, 1, 78};

using Entry = std::array<std::string, 11>;

// Distinct contents in every field, with zero and high bytes in some, and
// field 7 cycling through a code, blanks, blanks inside, zero bytes and odd bytes.
inline Entry sampleEntry(int file, int record) {
    auto padded = [](std::string text, int width) {
        text.resize(static_cast<std::size_t>(width), ' ');
        return text;
    };
    const std::string tag = std::to_string(file) + "/" + std::to_string(record);
    static const std::string Field7s[] = {"1290",       "    ", "12 9", std::string(4, '\0'),
                                          "A\xff\x01z", "0000"};
    Entry entry;
    entry[0] = padded("NAME " + tag, 30);
    entry[1] = padded("GIVEN " + tag, 30);
    entry[2] = std::string{static_cast<char>(record % 256), '\0'};
    entry[3] = std::string{'\xff', static_cast<char>(file % 256)};
    entry[4] = padded("STREET " + tag, 25);
    entry[5] = padded("TOWN " + tag, 25);
    entry[6] = Field7s[static_cast<std::size_t>((file * 7 + record) % 6)];
    entry[7] = padded(std::to_string(record), 5);
    entry[8] = padded(std::to_string(1900 + file % 100), 4);
    entry[9] = std::string(1, static_cast<char>('A' + record % 26));
    entry[10] = padded("NOTE " + tag + " \x80\x81", 78);
    return entry;
}

// Field 7 in release 2.0: ab-cd and three blanks, or eight blanks for four blanks.
inline std::string convertedField7(const std::string& field7) {
    if (field7 == "    ") return std::string(8, ' ');
    return field7.substr(0, 2) + "-" + field7.substr(2, 2) + "   ";
}

inline std::string record152(const Entry& entry) {
    std::string out;
    for (const std::string& field : entry) out += field;
    return out;
}

inline std::string record20(Entry entry) {
    entry[6] = convertedField7(entry[6]);
    return record152(entry);
}

inline std::string zeroRecord20() {
    return record20(Entry{std::string(30, '\0'), std::string(30, '\0'), std::string(2, '\0'),
                          std::string(2, '\0'), std::string(25, '\0'), std::string(25, '\0'),
                          std::string(4, '\0'), std::string(5, '\0'), std::string(4, '\0'),
                          std::string(1, '\0'), std::string(78, '\0')});
}

inline std::string int16(int value) {
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// "TVTOTDAT.DAT": the total, two bytes never read, a 10-byte and a 1-byte text.
inline std::string totalsFile(int entryTotal) {
    return int16(entryTotal) + "\x7f\x7f" + std::string("ACME\0STORE", 10) + "\xe9";
}
// "TVTOTCLR.DAT" as release 2.0 writes it from that totals file.
inline std::string totalsColorsFile(int entryTotal) {
    return int16(entryTotal) + "  " + std::string("ACME\0STORE", 10) + "\xe9" + int16(7) +
           int16(0) + int16(0);
}

inline std::string entryFile152(int file, int records) {
    std::string out;
    for (int record = 1; record <= records; ++record) out += record152(sampleEntry(file, record));
    return out;
}

inline std::string entryFile20(int file, int records) {
    std::string out;
    for (int record = 1; record <= records; ++record) out += record20(sampleEntry(file, record));
    return out;
}

// Empty when the two agree, else where they part: file contents are too long to print.
inline std::string difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return "length " + std::to_string(got.size()) + " (expected " +
           std::to_string(expected.size()) + "), first difference at byte " + std::to_string(at);
}

inline std::string entryFileName(int file) { return "TV" + std::to_string(file) + ".DAT"; }

// A complete set of `entryTotal` entries fills this many entry files of 100
// records, the last with the rest; at least one file of 100.
inline int entryFileCount(int entryTotal) {
    return entryTotal <= 100 ? 1 : (entryTotal + 99) / 100;
}
inline int fileRecords(int entryTotal, int file) {
    const int files = entryFileCount(entryTotal);
    return file < files ? 100 : entryTotal <= 100 ? 100 : entryTotal - 100 * (files - 1);
}

// Files by name, with their bytes.
using Files = std::map<std::string, std::string>;

// A complete release 1.52 set: the totals file and every entry file full.
inline Files dataSet152(int entryTotal) {
    Files files{{"TVTOTDAT.DAT", totalsFile(entryTotal)}};
    for (int f = 1; f <= entryFileCount(entryTotal); ++f) {
        files[entryFileName(f)] = entryFile152(f, fileRecords(entryTotal, f));
    }
    return files;
}

// That set as release 2.0 has it after the upgrade.
inline Files dataSet20(int entryTotal) {
    Files files{{"TVTOTDAT.DAT", totalsFile(entryTotal)},
                {"TVTOTCLR.DAT", totalsColorsFile(entryTotal)}};
    for (int f = 1; f <= entryFileCount(entryTotal); ++f) {
        files[entryFileName(f)] = entryFile20(f, fileRecords(entryTotal, f));
    }
    return files;
}

inline void writeFiles(const std::string& directory, const Files& files) {
    for (const auto& [name, bytes] : files) harness::writeFile(directory + "/" + name, bytes);
}

inline void writeDataSet(const std::string& directory, int entryTotal) {
    writeFiles(directory, dataSet152(entryTotal));
}

// The record a finished run leaves: advisory, and read by its own tests.
inline constexpr std::string_view RunRecord = "TVUPGRAD.RUN";

// Every file of a directory (but `skip`, and the run record), and what any
// other entry is.
inline Files snapshot(const std::string& directory, std::string_view skip = "") {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == skip || name == RunRecord) continue;
        const auto status = std::filesystem::status(entry.path());
        if (entry.is_symlink() && !std::filesystem::exists(status)) {
            files[name] = "(dangling link)";
        } else if (std::filesystem::is_regular_file(status)) {
            files[name] = harness::readFile(entry.path().string());
        } else {
            files[name] = "(not a regular file)";
        }
    }
    return files;
}

}  // namespace dataset
