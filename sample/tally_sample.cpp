// Makes release 1.52 data sets shaped as sites hold them, for trying the upgrader, and shows a
// record of a data file of either release field by field.
//
//   tally_sample make DIRECTORY ENTRY_TOTAL [SEED]
//   tally_sample show FILE RECORD 206|210|15|21
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "sample/site_data.h"
#include "upgrader/data_set.h"

namespace {

using upgrader::RecordShape;

// Writes the file whole or not at all: the bytes go to a new name beside it,
// which takes the file's name only once they are all written.
bool writeFile(const std::string& path, const std::string& bytes) {
    const std::string partial = path + ".new";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (out) {
            out.close();
            if (out && std::rename(partial.c_str(), path.c_str()) == 0) return true;
        }
    }
    const int error = errno;
    std::remove(partial.c_str());
    std::cerr << "tally_sample: cannot write " << path << ": " << std::strerror(error) << "\n";
    return false;
}

int make(const std::string& directory, int entryTotal, unsigned seed) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        std::cerr << "tally_sample: " << directory << " is not a directory\n";
        return 1;
    }
    for (const auto& [name, bytes] : sample::filesOf(sample::siteSet(entryTotal, seed, false))) {
        if (!writeFile(directory + "/" + name, bytes)) return 1;
    }
    return 0;
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (char byte : bytes) {
        // Unsigned, so that a byte from 128 up is escaped as two hex digits instead of being
        // sign-extended.
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// Whether field `number` of a record of `shape` holds a 16-bit integer.
bool holdsInteger(const RecordShape& shape, int number) {
    // Shapes are told apart by address, so the caller must pass the upgrader's own objects; a copy
    // would count as holding no integers.
    if (&shape == &upgrader::TotalsRecord) return number == upgrader::EntryTotalField;
    if (&shape != &upgrader::TotalsColorsRecord) return false;
    return number == upgrader::EntryTotalField || number == upgrader::ForegroundField ||
           number == upgrader::BackgroundField || number == upgrader::BorderField;
}

// A field as a person reads it: an integer as a number (with the blanks after
// it, where the field is wider); a text quoted, its trailing blanks counted, and
// wrapped so that no line passes 80 columns.
void showField(int number, std::string_view bytes, bool integer) {
    char label[24];
    // The label takes 12 columns for a number of up to two digits; the wrapping below relies on
    // that width.
    std::snprintf(label, sizeof label, "  field %2d: ", number);
    if (integer) {
        // An integer field needs at least two bytes, low byte first: 2C 01 reads as 300, and FF FF
        // as -1.
        const auto low = static_cast<unsigned char>(bytes[0]);
        const auto high = static_cast<unsigned char>(bytes[1]);
        const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
        std::cout << label << value;
        if (bytes.size() > 2) std::cout << ", then \"" << printable(bytes.substr(2)) << "\"";
        std::cout << "\n";
        return;
    }
    // A field of blanks only ends with `kept` at 0 and shows as an empty pair of quotes with its
    // count; NOVAK in 30 bytes shows as "NOVAK" and 25 blanks.
    std::size_t kept = bytes.size();
    while (kept > 0 && bytes[kept - 1] == ' ') --kept;
    std::string text(1, '"');
    text.append(printable(bytes.substr(0, kept))).push_back('"');
    const std::size_t blanks = bytes.size() - kept;
    if (blanks > 0) {
        text.append(" and ").append(std::to_string(blanks));
        text.append(blanks == 1 ? " blank" : " blanks");
    }
    // Wrapping works on the finished text, so escapes, quotes and the blank count all use up
    // columns.
    constexpr std::size_t Width = 80 - 12;
    std::cout << label << text.substr(0, Width) << "\n";
    for (std::size_t at = Width; at < text.size(); at += Width)
        std::cout << std::string(12, ' ') << text.substr(at, Width) << "\n";
}

int show(const std::string& path, int record, int length) {
    const RecordShape* shape = nullptr;
    for (const RecordShape* candidate : {&upgrader::EntryRecord152, &upgrader::EntryRecord20,
                                         &upgrader::TotalsRecord, &upgrader::TotalsColorsRecord}) {
        // The length alone selects the shape, so the four lengths must stay distinct; with two
        // equal ones the later candidate would win.
        if (candidate->length == static_cast<std::size_t>(length)) shape = candidate;
    }
    if (shape == nullptr || record < 1) return 2;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Records count from 1: record 3 of 206 bytes starts at offset 412.
    const std::size_t start =
        static_cast<std::size_t>(record - 1) * static_cast<std::size_t>(length);
    std::string data =
        start < bytes.size() ? bytes.substr(start, static_cast<std::size_t>(length)) : "";
    // Bytes beyond the end of the file are shown as zeros, as is everything when the file cannot
    // be opened. The full length also keeps each field's substr within the data.
    data.resize(static_cast<std::size_t>(length), '\0');
    std::cout << path << ", record " << record << " of " << length << " bytes:\n";
    for (int number = 1; number <= static_cast<int>(shape->fields.size()); ++number) {
        const upgrader::Field& field = shape->field(number);
        showField(number, std::string_view(data).substr(field.offset, field.width),
                  holdsInteger(*shape, number));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "make" && (argc == 4 || argc == 5)) {
        // Text that is not a number reads as 0, which makes a totals file and one empty entry
        // file.
        const int total = std::atoi(argv[3]);
        // The total must fit the 16-bit field that `make` writes. Status 2 marks bad arguments, 1
        // a failed write.
        if (total < -32768 || total > 32767) return 2;
        return make(argv[2], total, argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 1u);
    }
    if (command == "show" && argc == 5)
        return show(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::cerr << "usage: tally_sample make DIRECTORY ENTRY_TOTAL [SEED]\n"
                 "       tally_sample show FILE RECORD 206|210|15|21\n";
    return 2;
}
