// Which layout an entry file is in, judged from its own bytes: nothing in the
// file names its release, so every field of every record is evidence.
//
// For an entry file of k records the candidates are release 1.52's layout, a
// conversion cut after j records (records 1 to j widened to 210 bytes, then
// release 1.52's bytes at their own offsets), release 2.0's layout (j = k), and
// a revert cut after j records (the file cut to k × 206 bytes where it was
// k × 210, records 1 to j narrowed, then release 2.0's bytes at their own
// offsets). Each is given points for what the bytes show under it:
//   - text fields are left-justified and padded with blanks, so a blank, then a
//     non-blank, falls at a field's start in the true layout and seldom
//     elsewhere; a field that starts with a blank yet holds more is not
//     left-justified, and counts against the layout;
//   - field 7 as the conversion writes it ("ab-cd" and blanks) counts for a
//     record read as release 2.0's; a shape the conversion never writes counts
//     a little against (release 2.0 may have stored it since);
//   - digits in the number fields and a letter in the flag count a little for
//     a layout, other bytes there a little against; zero bytes, which lie past
//     a short file's records, are no text;
//   - the length: release 1.52 writes whole 206-byte records, and no number of
//     them is k × 210 bytes long; a conversion leaves a file at least k × 210;
//   - a rewrite cut short with its journal lost is rare, so it is believed only
//     on evidence; a conversion cut short wrote only the conversion's field 7,
//     and a revert cut short left, past its last record, the tails of release
//     2.0 records it narrowed, as widening them again gives them.
// The best candidate decides only where it leads every candidate of another
// kind by DecisiveLead; otherwise the file cannot be told, and nothing is
// done to it. Converting release 2.0 data again destroys text, while a
// refusal loses nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace upgrader {

enum class EntryLayout {
    Release152,       // as release 1.52 left it, or as a revert leaves it
    Release20,        // as a conversion leaves it, or edited since by release 2.0
    PartlyConverted,  // a conversion cut short: records 1 to `rewritten` in release 2.0's layout
    PartlyReverted,   // a revert cut short: records 1 to `rewritten` in release 1.52's layout
    Unclear,          // no candidate leads those of another kind by DecisiveLead
};

struct LayoutJudgement {
    EntryLayout layout = EntryLayout::Unclear;
    // The best candidate's kind, whatever its lead.
    EntryLayout likeliest = EntryLayout::Unclear;
    // For a rewrite cut short: the records it rewrote.
    int rewritten = 0;
    // By how many points the best candidate leads the best one of another
    // kind; LeadUnrivalled where no other kind fits the file's length.
    int lead = 0;
};

// The margin, from the judgement's figures on 2,000 site-shaped sets (47,985
// whole files, 159,688 rewrites cut short): the true layout led by 5 points
// at the least, while no rewrite cut short gave a whole layout a lead of more
// than 4. Release 2.0's edits of a converted file that fall below the margin
// are refused, never converted again.
inline constexpr int DecisiveLead = 5;
inline constexpr int LeadUnrivalled = 1 << 20;

// `head` is the first `records` × 210 bytes of the file (fewer where it is
// shorter), `length` its length.
LayoutJudgement judgeEntryFile(std::string_view head, std::uint64_t length, int records);

}  // namespace upgrader
