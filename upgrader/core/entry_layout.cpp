#include "upgrader/entry_layout.h"

#include "upgrader/conversion.h"
#include "upgrader/data_set.h"

namespace upgrader {
namespace {

constexpr Field Field7 = EntryRecord20.field(ReformattedField);

enum class Field7Shape { Marked, Blank, Other };

Field7Shape shapeOf(std::string_view field7) {
    if (field7.find_first_not_of(' ') == std::string_view::npos) return Field7Shape::Blank;
    const bool blanksAfter =
        field7.substr(HyphenatedLength).find_first_not_of(' ') == std::string_view::npos;
    return field7[DashAt] == '-' && blanksAfter ? Field7Shape::Marked : Field7Shape::Other;
}

}  // namespace

EntryLayout entryLayoutOf(std::string_view head, std::uint64_t length, int records,
                          bool unchangedByConversion) {
    const std::uint64_t converted = static_cast<std::uint64_t>(records) * EntryRecord20.length;
    // Converting it again would change nothing: either reading gives these bytes.
    if (length >= converted && unchangedByConversion) return EntryLayout::Release20;

    int marked = 0;
    int other = 0;
    int lastMarked = 0;
    int firstOther = 0;
    for (int record = 1; record <= records; ++record) {
        const std::size_t at = static_cast<std::size_t>(record - 1) * EntryRecord20.length;
        // A record past the end of the file holds nothing the conversion wrote.
        const Field7Shape shape = at + Field7.offset + Field7.width <= head.size()
                                      ? shapeOf(head.substr(at + Field7.offset, Field7.width))
                                      : Field7Shape::Other;
        if (shape == Field7Shape::Marked) {
            ++marked;
            lastMarked = record;
        } else if (shape == Field7Shape::Other) {
            ++other;
            if (firstOther == 0) firstOther = record;
        }
    }
    if (marked == 0) return other > 0 ? EntryLayout::Release152 : EntryLayout::Unclear;
    // A rewrite leaves the file its records long at the least.
    if (length < converted) return EntryLayout::PartlyRewritten;
    if (other == 0) return EntryLayout::Release20;
    // The marks stop where a rewrite cut short would stop them, or where
    // release 2.0 edited the last records: the bytes cannot tell which.
    if (lastMarked < firstOther) return EntryLayout::Unclear;
    return marked > other ? EntryLayout::Release20 : EntryLayout::Unclear;
}

}  // namespace upgrader
