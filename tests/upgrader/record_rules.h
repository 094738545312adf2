// The record rules as documented, written out for the tests: an entry file's
// records widened from 206 to 210 bytes (field 7 "abcd" becomes "ab-cd" and
// three blanks, four blanks eight), and narrowed back; never the tool's own code.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sample/site_data.h"

namespace record_rules {

inline constexpr std::size_t Old = 206;
inline constexpr std::size_t New = 210;
inline constexpr std::size_t Field7At = 114;

// Record `r` (from 0) of `bytes` in records of `length`, zero bytes past the end.
inline std::string recordAt(const std::string& bytes, std::size_t r, std::size_t length) {
    std::string record = r * length < bytes.size() ? bytes.substr(r * length, length) : "";
    record.resize(length, '\0');
    return record;
}

inline std::string widened(const std::string& old) {
    const std::string field7 = old.substr(Field7At, 4);
    const std::string wide = field7 == "    "
                                 ? std::string(8, ' ')
                                 : field7.substr(0, 2) + "-" + field7.substr(2, 2) + "   ";
    return old.substr(0, Field7At) + wide + old.substr(Field7At + 4);
}
inline std::string narrowed(const std::string& now) {
    const std::string field7 = now.substr(Field7At, 8);
    return now.substr(0, Field7At) + field7.substr(0, 2) + field7.substr(3, 2) +
           now.substr(Field7At + 8);
}

// The file after a conversion of its first `j` records: a shorter file grows
// to them, a longer one keeps what lies past them.
inline std::string converted(const std::string& file, std::size_t j) {
    std::string out = file;
    if (out.size() < j * New) out.resize(j * New, '\0');
    for (std::size_t r = 0; r < j; ++r) out.replace(r * New, New, widened(recordAt(file, r, Old)));
    return out;
}
// The file after a revert of its first `j` of `k` records: cut first where it
// is exactly its release 2.0 records long.
inline std::string reverted(const std::string& file, std::size_t k, std::size_t j) {
    std::string out = file;
    if (out.size() == k * New) out.resize(k * Old);
    for (std::size_t r = 0; r < j; ++r) out.replace(r * Old, Old, narrowed(recordAt(file, r, New)));
    return out;
}

// The records entry file `number` (from 1) of a set of `entryTotal` entries converts.
inline std::size_t recordsOf(int entryTotal, std::size_t number) {
    const std::size_t files =
        entryTotal <= 100 ? 1 : static_cast<std::size_t>(entryTotal + 99) / 100;
    return number < files || entryTotal <= 100
               ? 100
               : static_cast<std::size_t>(entryTotal) - 100 * (files - 1);
}

// A release 1.52 set as the conversion leaves it: TVTOTCLR.DAT from TVTOTDAT.DAT
// (the total, two blanks, the texts, colours 7, 0, 0), every entry file converted.
inline std::map<std::string, std::string> convertedSet(std::map<std::string, std::string> files) {
    const std::string totals = files.at("TVTOTDAT.DAT") + std::string(15, '\0');
    files["TVTOTCLR.DAT"] =
        totals.substr(0, 2) + "  " + totals.substr(4, 11) + std::string("\x07\0\0\0\0\0", 6);
    const auto total = static_cast<std::int16_t>(static_cast<unsigned char>(totals[0]) |
                                                 (static_cast<unsigned char>(totals[1]) << 8));
    for (auto& [name, bytes] : files) {
        if (!name.starts_with("TV") || name == "TVTOTDAT.DAT" || name == "TVTOTCLR.DAT") continue;
        const std::size_t number = std::stoul(name.substr(2));
        bytes = converted(bytes, recordsOf(total, number));
    }
    return files;
}

// What --revert gives back: each file exactly its records long byte for byte;
// a shorter one grown by the records the conversion made of zero bytes, a
// longer one with what lay past its records as the conversion left it.
inline std::map<std::string, std::string> revertedSet(
    const std::map<std::string, std::string>& original) {
    std::map<std::string, std::string> files = original;
    const auto converted = convertedSet(original);
    const std::string& totals = original.at("TVTOTDAT.DAT");
    const int total = static_cast<std::int16_t>(static_cast<unsigned char>(totals[0]) |
                                                (static_cast<unsigned char>(totals[1]) << 8));
    for (auto& [name, bytes] : files) {
        if (name == "TVTOTDAT.DAT") continue;
        const std::size_t k = recordsOf(total, std::stoul(name.substr(2)));
        if (bytes.size() != k * Old) bytes = reverted(converted.at(name), k, k);
    }
    return files;
}

}  // namespace record_rules
