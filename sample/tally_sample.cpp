// Makes release 1.52 data sets for trying the upgrader, and shows a record of a
// data file of either release field by field.
//
//   tally_sample make DIRECTORY ENTRY_TOTAL [SEED]
//   tally_sample show FILE RECORD 206|210|15|21
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "upgrader/data_set.h"

namespace {

using upgrader::RecordShape;

// Pools for the text fields of entryRecord. Their order and sizes decide what a seed produces, so
// editing one changes the data made from the same seed.
constexpr std::string_view Surnames[] = {"HARGREAVES", "OKONKWO", "LINDQVIST",  "MORETTI",
                                         "DUBOIS",     "TANAKA",  "FITZGERALD", "NOVAK"};
constexpr std::string_view GivenNames[] = {"MARGARET", "THEO",  "ASTRID",  "PAOLO",
                                           "CLAIRE",   "KENJI", "SIOBHAN", "JAN"};
constexpr std::string_view Streets[] = {"14 ORCHARD LANE", "2 MILL ROAD", "77 HIGH STREET",
                                        "9 STATION ROW", "301 BAY AVENUE"};
constexpr std::string_view Towns[] = {"NEWBRIDGE", "ASHFORD", "KILMORE", "WESTON", "BRAMLEY"};
constexpr std::string_view Notes[] = {"PAID IN FULL", "CALL BEFORE DELIVERY", "",
                                      "SECOND ACCOUNT AT BRAMLEY BRANCH", "ADDRESS CHANGED 1993"};

// Cuts or pads with blanks to exactly `width` bytes, which keeps every later field of a record at
// its fixed offset: "7" in width 2 becomes "7" and one blank.
std::string field(std::string_view text, int width) {
    std::string out(text.substr(0, static_cast<std::size_t>(width)));
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
}

template <typename T, std::size_t N>
std::string_view pick(const T (&choices)[N], std::mt19937& random) {
    // The bounds are inclusive, hence N - 1.
    return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

// Pads with zeros on the left but never cuts: 42 in width 4 gives "0042", while 12345 stays five
// digits long.
std::string digits(int value, int width) {
    std::string text = std::to_string(value);
    while (static_cast<int>(text.size()) < width) text.insert(text.begin(), '0');
    return text;
}

// Field 7 is mostly a four-digit code, sometimes blank or unusual.
std::string field7(std::mt19937& random) {
    // Of the 20 equally likely kinds, 13 give a code, 4 give blanks, and the last three give one
    // odd value each.
    const int kind = std::uniform_int_distribution<int>(0, 19)(random);
    if (kind < 13) return digits(std::uniform_int_distribution<int>(0, 9999)(random), 4);
    if (kind < 17) return "    ";
    if (kind == 17) return "12 9";
    if (kind == 18) return "AB  ";
    // The explicit length is needed: built from the literal alone, the string would end at the
    // first zero byte and be empty.
    return std::string("\0\0\0\0", 4);
}

// The field widths add up to 206 bytes, the record length that `show` is later given for these
// files. Each value is drawn in its own statement, so the order of draws, and with it the result
// for a seed, is fixed.
std::string entryRecord(int entry, std::mt19937& random) {
    std::string record;
    record += field(pick(Surnames, random), 30);
    record += field(pick(GivenNames, random), 30);
    record += field(std::to_string(std::uniform_int_distribution<int>(1, 12)(random)), 2);
    record += field(std::to_string(std::uniform_int_distribution<int>(1, 28)(random)), 2);
    record += field(pick(Streets, random), 25);
    record += field(pick(Towns, random), 25);
    record += field7(random);
    record += field(digits(entry, 5), 5);
    record += field(std::to_string(std::uniform_int_distribution<int>(1985, 1995)(random)), 4);
    record += field(std::uniform_int_distribution<int>(0, 1)(random) ? "Y" : "N", 1);
    record += field(pick(Notes, random), 78);
    return record;
}

// Replaces an existing file. Binary mode keeps the bytes as they are, and a failed open also gives
// false because it leaves the stream in a failed state.
bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Writes the totals file first, then the entry files, and stops with 1 at the first failure,
// leaving earlier files in place. The directory must already exist. A seed repeats its data only
// with the same standard library, since the distributions are not standardized bit for bit.
int make(const std::string& directory, int entryTotal, unsigned seed) {
    std::mt19937 random(seed);
    // Going through int16_t keeps the two's complement form of a negative total. The low byte is
    // stored first: 300 is 0x012C and becomes 2C 01.
    const auto total = static_cast<std::uint16_t>(static_cast<std::int16_t>(entryTotal));
    std::string totals{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8), ' ', ' '};
    // Four bytes so far, ten for the name and one for the letter make a 15-byte record.
    totals += field("TALLYVAULT", 10) + "A";
    if (!writeFile(directory + "/TVTOTDAT.DAT", totals)) return 1;
    // Rounds up to files of 100 entries: 250 gives 3 files, the last with 250 - 200 = 50 records.
    // A total of zero or less still gives one file, which is empty.
    const int files = entryTotal <= 100 ? 1 : (entryTotal + 99) / 100;
    for (int file = 1; file <= files; ++file) {
        const int records = file < files ? 100 : entryTotal - 100 * (files - 1);
        std::string bytes;
        for (int record = 1; record <= records; ++record) {
            // Entry numbers run on across files, so the first record of file 3 is entry 201.
            bytes += entryRecord((file - 1) * 100 + record, random);
        }
        if (!writeFile(directory + "/TV" + std::to_string(file) + ".DAT", bytes)) return 1;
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
