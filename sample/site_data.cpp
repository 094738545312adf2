/*
 * Makes up sets of entries from a seed and lays them out as the bytes of release 1.52 files.
 * siteSet decides how many records each file holds and how it keeps field 7, then has siteEntry
 * fill each record from the tables below. filesOf turns the finished set into named files through
 * record152 and totalsFile152. The set and each entry have their own generator, so an entry
 * depends only on its number, field 7 use and seed.
 */
#include "sample/site_data.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string_view>

namespace sample {
namespace {

constexpr std::string_view Surnames[] = {
    "SMITH-JONES", "HARGREAVES",    "OKONKWO",   "LINDQVIST",  "MORETTI", "DUBOIS",
    "TANAKA",      "FITZGERALD",    "NOVAK",     "WARD-PRICE", "O BRIEN", "VAN DER BERG",
    "LEE",         "HUGHES-DAVIES", "MACGREGOR", "NG"};
constexpr std::string_view GivenNames[] = {
    "MARGARET",   "THEO", "ASTRID", "PAOLO",      "CLAIRE", "KENJI",
    "ANNE-MARIE", "JAN",  "J R",    "MARY ELLEN", ""};
constexpr std::string_view Streets[] = {
    "12-14 ORCHARD LANE", "2 MILL ROAD",        "77 HIGH STREET", "9 STATION ROW",
    "301-303 BAY AVENUE", "FLAT 4 KINGS COURT", "THE OLD FORGE",  ""};
constexpr std::string_view Towns[] = {"NEWBRIDGE", "ASHFORD",        "KILMORE", "WESTON",
                                      "BRAMLEY",   "STOKE-ON-TRENT", "ST IVES", ""};
// The empty note stands twice, so 2 picks in 10 leave the last field blank.
constexpr std::string_view Notes[] = {"PAID IN FULL",
                                      "CALL BEFORE DELIVERY",
                                      "",
                                      "",
                                      "SECOND ACCOUNT AT BRAMLEY BRANCH",
                                      "ADDRESS CHANGED 12-05-89",
                                      "SEE REF 4-17",
                                      "OVERDUE - SENT REMINDER 03-11-91",
                                      "REF 1129-A",
                                      "MOVED TO 12-14 ORCHARD LANE ON 01-02-90"};

// Draws from one generator with plain arithmetic, so that a seed makes the
// same set with any standard library.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : random_(seed) {}
    // Gives 0 to n - 1; n must be above zero. The standard fixes the output of mt19937 but not how
    // its distributions use it, hence the plain remainder.
    int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // The table's length is taken from its type. Adding or removing a row therefore changes what
    // existing seeds pick.
    template <typename T, std::size_t N>
    T pick(const T (&choices)[N]) {
        return choices[static_cast<std::size_t>(below(static_cast<int>(N)))];
    }

private:
    std::mt19937 random_;
};

// Cuts or fills with blanks on the right, so the result is exactly width characters; an empty text
// gives a blank field.
std::string padded(std::string_view text, int width) {
    std::string out(text.substr(0, static_cast<std::size_t>(width)));
    out.resize(static_cast<std::size_t>(width), ' ');
    return out;
}

// Fills with zeros on the left, so 7 at width 4 gives "0007". A longer number is not cut, so
// callers keep the value in range.
std::string digits(int value, int width) {
    const std::string text = std::to_string(value);
    const auto size = static_cast<int>(text.size());
    return size >= width ? text : std::string(static_cast<std::size_t>(width - size), '0') + text;
}

std::string field7Of(Field7Use use, Draw& draw) {
    switch (use) {
        case Field7Use::Blank: return "    ";
        case Field7Use::Codes: return digits(draw.below(10000), 4);
        case Field7Use::HyphenatedCodes: {
            // Codes such as 12-3, 1-23 and AB-1, and the odd one left blank.
            static constexpr std::string_view Shapes[] = {"12-3", "1-23", "AB-1", "04-7", "    "};
            std::string code(draw.pick(Shapes));
            // Only digits are redrawn, so "AB-1" may become "AB-7" while its letters, hyphen and
            // length stay.
            for (char& c : code) {
                if (c >= '0' && c <= '9') c = static_cast<char>('0' + draw.below(10));
            }
            return code;
        }
        case Field7Use::Mixed: break;
    }
    // Of ten kinds, 0 to 4 give a four-digit code, 5 to 7 a blank, 8 a code such as "47-3" and 9 a
    // short number such as "7   ". Each is four characters wide.
    const int kind = draw.below(10);
    if (kind < 5) return digits(draw.below(10000), 4);
    if (kind < 8) return "    ";
    if (kind == 8)
        return std::to_string(draw.below(90) + 10) + "-" + std::to_string(draw.below(10));
    return padded(std::to_string(draw.below(100)), 4);
}

}  // namespace

EntryFields siteEntry(int entry, Field7Use use, unsigned seed) {
    // The multiplier keeps neighbouring seeds apart: with a plain sum, seed 1 entry 2 would equal
    // seed 2 entry 1. Unsigned arithmetic wraps, so a large seed does no harm.
    Draw draw(seed * 2654435761u + static_cast<std::uint32_t>(entry));
    EntryFields fields;
    fields[0] = padded(draw.pick(Surnames), 30);
    fields[1] = padded(draw.pick(GivenNames), 30);
    fields[2] = padded(draw.chance(90) ? std::to_string(draw.below(12) + 1) : "", 2);
    fields[3] = padded(draw.chance(90) ? std::to_string(draw.below(28) + 1) : "", 2);
    fields[4] = padded(draw.pick(Streets), 25);
    fields[5] = padded(draw.pick(Towns), 25);
    // The order of draws matters. Field 7 takes a varying number of them, so its use also alters
    // the fields after it, but not the six before.
    fields[6] = field7Of(use, draw);
    fields[7] = draw.chance(85) ? digits(entry % 100000, 5) : padded("", 5);
    fields[8] = draw.chance(80) ? std::to_string(1985 + draw.below(11)) : padded("", 4);
    fields[9] = std::string(1, draw.chance(90) ? (draw.chance(50) ? 'Y' : 'N') : ' ');
    fields[10] = padded(draw.pick(Notes), 78);
    return fields;
}

SiteSet siteSet(int entryTotal, unsigned seed, bool oddLengths) {
    Draw draw(seed);
    SiteSet set;
    set.entryTotal = entryTotal;
    // Files hold 100 entries: a total of 250 gives 349 / 100 = 3 files, the last with 250 - 200 =
    // 50 records.
    const int files = entryTotal <= 100 ? 1 : (entryTotal + 99) / 100;
    for (int file = 1; file <= files; ++file) {
        int records = file < files        ? 100
                      : entryTotal <= 100 ? entryTotal
                                          : entryTotal - 100 * (files - 1);
        if (oddLengths && file == files) {
            // Draws 0 and 3 leave the length alone. For 50 records, 1 gives 1 to 50 and 2 gives 51
            // to 58.
            const int odd = draw.below(4);
            if (odd == 1) records = draw.below(records) + 1;  // short of its records
            if (odd == 2) records += draw.below(8) + 1;       // entries past the total
        }
        records = std::max(records, 1);
        static constexpr Field7Use Uses[] = {Field7Use::Codes, Field7Use::Codes,
                                             Field7Use::HyphenatedCodes, Field7Use::Blank,
                                             Field7Use::Mixed};
        const Field7Use use = draw.pick(Uses);
        std::vector<EntryFields>& entries = set.files.emplace_back();
        for (int record = 1; record <= records; ++record) {
            // Numbers run on across files, so the first record of the third file is entry 201.
            entries.push_back(siteEntry((file - 1) * 100 + record, use, seed));
        }
    }
    return set;
}

std::string record152(const EntryFields& entry) {
    std::string out;
    for (std::size_t field = 0; field < entry.size(); ++field) {
        // The widths add up to 206 bytes a record, with no separator or line end.
        out += padded(entry[field], EntryWidths152[field]);
    }
    return out;
}

std::string totalsFile152(int entryTotal) {
    const auto total = static_cast<std::uint16_t>(static_cast<std::int16_t>(entryTotal));
    // The total goes low byte first: 300 is stored as 2C 01.
    std::string totals{static_cast<char>(total & 0xFF), static_cast<char>(total >> 8), ' ', ' '};
    return totals + padded("TALLYVAULT", 10) + "A";
}

std::map<std::string, std::string> filesOf(const SiteSet& set) {
    // This is the set's stated total, not a count of its records, so the two can differ when
    // lengths are odd.
    std::map<std::string, std::string> files{{"TVTOTDAT.DAT", totalsFile152(set.entryTotal)}};
    for (std::size_t file = 0; file < set.files.size(); ++file) {
        std::string& bytes = files["TV" + std::to_string(file + 1) + ".DAT"];
        for (const EntryFields& entry : set.files[file]) bytes += record152(entry);
    }
    return files;
}

}  // namespace sample
