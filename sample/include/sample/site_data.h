// Release 1.52 data shaped as sites' ledgers hold it: hyphenated names, street
// ranges, notes that end in a date or a reference, optional fields left blank,
// files whose every field 7 is blank, hyphenated field 7 codes, and the odd
// lengths release 1.52 leaves (a last file short of its records, or longer).
// It knows the record widths and nothing of the upgrader, so that what the
// upgrader makes of these sets can be checked against sets it did not make.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace sample {

// The widths of release 1.52's eleven entry fields.
inline constexpr std::array<int, 11> EntryWidths152 = {30, 30, 2, 2, 25, 25, 4, 5, 4, 1, 78};

// One entry's fields, each as wide as release 1.52 stores it.
using EntryFields = std::array<std::string, 11>;

// How a site keeps field 7, chosen once for each entry file.
enum class Field7Use { Codes, HyphenatedCodes, Blank, Mixed };

// One entry of a site, entry number `entry`, field 7 kept as `use` says.
EntryFields siteEntry(int entry, Field7Use use, unsigned seed);

// A release 1.52 set of `entryTotal` entries: TVTOTDAT.DAT and each entry
// file's records, each file's field 7 use drawn from the seed. With
// `oddLengths`, the last file may hold fewer records than the total calls for,
// or more (entries release 1.52 left past its total).
struct SiteSet {
    int entryTotal = 0;
    // Each entry file's records, TV1.DAT first.
    std::vector<std::vector<EntryFields>> files;
};
SiteSet siteSet(int entryTotal, unsigned seed, bool oddLengths);

// The bytes release 1.52 stores.
std::string record152(const EntryFields& entry);
std::string totalsFile152(int entryTotal);
// The set's files by name, with their bytes.
std::map<std::string, std::string> filesOf(const SiteSet& set);

}  // namespace sample
