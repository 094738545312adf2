// Which layout an entry file is in, from its own bytes: nothing in the file
// names its release, so the evidence is field 7 as release 2.0 reads it. A
// record the conversion wrote holds "ab-cd" and three blanks there, or eight
// blanks; a release 1.52 file read as 210-byte records shows that mark only by
// chance, at offsets that shift 4 bytes a record. Blanks are no evidence
// either way, and release 2.0 may since have stored other shapes in field 7.
#pragma once

#include <cstdint>
#include <string_view>

namespace upgrader {

enum class EntryLayout {
    Release152,       // no record carries the conversion's mark
    Release20,        // as a conversion leaves it, or edited since by release 2.0
    PartlyRewritten,  // a rewrite began (its mark) and did not end (its length)
    Unclear,          // the bytes cannot tell a rewrite cut short from release 2.0's edits
};

// `head` is the first `records` × 210 bytes of the file (fewer where it is
// shorter), `length` its length; `unchangedByConversion` whether the head
// converted from release 1.52 is the head itself.
EntryLayout entryLayoutOf(std::string_view head, std::uint64_t length, int records,
                          bool unchangedByConversion);

}  // namespace upgrader
