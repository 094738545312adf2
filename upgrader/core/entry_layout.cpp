#include "upgrader/entry_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "upgrader/conversion.h"
#include "upgrader/data_set.h"

namespace upgrader {
namespace {

constexpr Field Field7In20 = EntryRecord20.field(ReformattedField);
constexpr std::size_t After7In20 = Field7In20.offset + Field7In20.width;
constexpr std::size_t Widening = EntryRecord20.length - EntryRecord152.length;

// The points of evidence, each stated once.
constexpr int AtFieldStart = 2;        // a blank, then a non-blank, where a field starts
constexpr int NotPadded = 3;           // blanks inside a field, with more of it after them
constexpr std::size_t PaddingRun = 3;  // the blanks between words are fewer
constexpr int ConversionMark = 3;      // field 7 read as release 2.0's holds "ab-cd" and blanks
constexpr int NoConversionShape =
    1;                         // field 7 read as release 2.0's in no shape a conversion writes
constexpr int Habitual = 1;    // a field holds what sites' data usually holds there, or not
constexpr int OddLength = 12;  // a length that the candidate's history does not make
constexpr int CutShort = 4;    // a rewrite cut short with its journal lost

// What sites usually keep in each field, in either release: weak evidence, as
// the format allows any byte anywhere.
enum class Habit { Text, Number, Flag };
constexpr Habit Habits[EntryFieldCount] = {Habit::Text,   Habit::Text, Habit::Number, Habit::Number,
                                           Habit::Text,   Habit::Text, Habit::Text,   Habit::Number,
                                           Habit::Number, Habit::Flag, Habit::Text};

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return c >= 'A' && c <= 'Z'; }

bool blank(std::string_view bytes) {
    return bytes.find_first_not_of(' ') == std::string_view::npos;
}
// Blanks, or the zero bytes past a short file's records.
bool unused(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// Habitual: digits, then blanks at most; a letter alone. A field unused
// (blanks, or the zero bytes past a short file's records) is neither; anything
// else in a number or a flag field is unhabitual.
int habitPoints(Habit habit, std::string_view field) {
    if (habit == Habit::Text || unused(field)) return 0;
    if (habit == Habit::Flag) return field.size() == 1 && letter(field[0]) ? Habitual : -Habitual;
    std::size_t at = 0;
    while (at < field.size() && digit(field[at])) ++at;
    if (at == 0) return -Habitual;
    while (at < field.size() && field[at] == ' ') ++at;
    return at == field.size() ? Habitual : -Habitual;
}

// Field 7 as release 2.0 holds it: what the conversion writes, "ab-cd" and
// blanks (blanks alone are no evidence: either release has them), or another
// shape. "ab-c" and blanks is also release 1.52's "ab-c" before a blank field
// 8, so it tells nothing. Cut by the file's end, it tells only by its dash.
int field7Points(std::string_view field7, bool whole) {
    if (blank(field7)) return 0;
    if (!whole) return field7.size() > DashAt && field7[DashAt] != '-' ? -NoConversionShape : 0;
    if (!fitsRelease152(field7)) return -NoConversionShape;
    return field7[HyphenatedLength - 1] == ' ' ? 0 : ConversionMark;
}

// Which bytes of the head are blanks, a bit each, found eight bytes at a time:
// both readings ask it of every field, and a field's padding is a few word
// operations on it.
class BlankBits {
public:
    explicit BlankBits(std::string_view bytes) : words_(bytes.size() / 64 + 2) {
        constexpr std::uint64_t Blanks = 0x2020202020202020u;
        constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7Fu;
        constexpr std::uint64_t High = 0x8080808080808080u;
        constexpr std::uint64_t Gather = 0x0002040810204081u;  // each byte's top bit to one byte
        std::size_t at = 0;
        for (; at + 8 <= bytes.size(); at += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, bytes.data() + at, 8);
            const std::uint64_t differ = eight ^ Blanks;  // zero bytes where blanks were
            const std::uint64_t blanks = ~(((differ & Low7) + Low7) | differ) & High;
            words_[at / 64] |= (blanks * Gather >> 56) << (at % 64);
        }
        for (; at < bytes.size(); ++at)
            if (bytes[at] == ' ') words_[at / 64] |= std::uint64_t(1) << (at % 64);
    }
    unsigned bit(std::size_t at) const {
        return static_cast<unsigned>(words_[at / 64] >> (at % 64)) & 1u;
    }
    bool blank(std::size_t at) const { return bit(at) != 0; }
    // Whether the field's blanks stand where padding does: at its end. Text is
    // left-justified, so a field that starts with a blank and holds more, or
    // that holds a run of blanks with more of it after them, is not one
    // field's text.
    bool paddedAtEnd(std::size_t start, std::size_t width) const {
        if (width <= Stretch) {  // every field but the last, in one word
            const std::uint64_t field = bits(start, width);
            if (field & 1) return field == ones(width);
            return !textAfterBlankRun(field << 3, width);
        }
        if (!blank(start)) return !blankRunBeforeText(start, width);
        for (std::size_t at = start; at < start + width; at += 64) {
            const std::size_t count = std::min<std::size_t>(64, start + width - at);
            if (bits(at, count) != ones(count)) return false;
        }
        return true;
    }

private:
    static std::uint64_t ones(std::size_t count) {
        return count == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
    }
    // Bits [at, at + count), count at most 64.
    std::uint64_t bits(std::size_t at, std::size_t count) const {
        const std::size_t word = at / 64;
        const std::size_t shift = at % 64;
        std::uint64_t out = words_[word] >> shift;
        if (shift != 0) out |= words_[word + 1] << (64 - shift);
        return out & ones(count);
    }
    // Of `count` bytes' blanks, shifted up by three behind the blanks of the
    // three bytes before them: whether one that is not a blank follows three.
    static bool textAfterBlankRun(std::uint64_t blanks, std::size_t count) {
        static_assert(PaddingRun == 3);
        const std::uint64_t text = ~blanks & (ones(count) << 3);
        return (text & blanks << 1 & blanks << 2 & blanks << 3) != 0;
    }
    // A byte that is not a blank after PaddingRun blanks, all within the field.
    bool blankRunBeforeText(std::size_t start, std::size_t width) const {
        std::uint64_t before = 0;  // the last three bytes' blanks, ahead of each stretch
        for (std::size_t at = start; at < start + width; at += Stretch) {
            const std::size_t count = std::min(Stretch, start + width - at);
            const std::uint64_t blanks = bits(at, count) << 3 | before;
            if (textAfterBlankRun(blanks, count)) return true;
            before = blanks >> count & 7;
        }
        return false;
    }
    // The bytes looked at in one word, behind the three before them.
    static constexpr std::size_t Stretch = 64 - PaddingRun;
    std::vector<std::uint64_t> words_;
};

// The points of field `number` at `start`, read in a layout; a field cut by
// the end of the bytes is read as far as it goes.
int fieldPoints(std::string_view bytes, const BlankBits& blanks, std::size_t start,
                std::size_t width, int number, bool field7Of20) {
    // Zero bytes are no text: they are what lies past a short file's records.
    // Without branches: which way each goes is the data's chance.
    const unsigned textStarts = (start > 0 ? blanks.bit(start - 1) : 0u) &
                                (blanks.bit(start) ^ 1u) &
                                static_cast<unsigned>(bytes[start] != '\0');
    int points = AtFieldStart * static_cast<int>(textStarts);
    const bool whole = start + width <= bytes.size();
    const std::string_view field(bytes.data() + start, whole ? width : bytes.size() - start);
    if (!blanks.paddedAtEnd(start, field.size())) points -= NotPadded;
    if (field7Of20) points += field7Points(field, whole);
    if (whole) points += habitPoints(Habits[number - 1], field);
    return points;
}

// Every field of `bytes` read in one layout, from byte 0, as far as the
// candidates ask: each asks the points of the fields before a byte (a rewrite
// cut there) or after one (what it left), so each field's points are found
// once, when first asked, and summed from the start or from the end. A
// release 1.52 file asks little of its release 2.0 reading, and the other way
// round. Fields stand at fixed places, so which fields start before a byte is
// arithmetic.
class LayoutReading {
public:
    LayoutReading(std::string_view bytes, const BlankBits& blanks, const RecordShape& shape)
        : bytes_(bytes),
          blanks_(blanks),
          shape_(shape),
          release20_(shape.length == EntryRecord20.length) {
        for (std::size_t at = 0, number = 0; at < shape.length; ++at) {
            while (number < shape.fields.size() && shape.fields[number].offset < at) ++number;
            fieldsBefore_[at] = static_cast<std::uint8_t>(number);
        }
        // Whole records, then the fields of the last that start within the bytes.
        const std::size_t rest = bytes.size() % shape.length;
        count_ =
            bytes.size() / shape.length * EntryFieldCount + (rest == 0 ? 0 : fieldsBefore_[rest]);
        prefix_.reserve(count_ + 1);
        prefix_.push_back(0);
        suffix_.assign(count_ + 1, 0);
        suffixFrom_ = count_;
    }
    // The points of the fields that start in [from, to); `to` is 0 or End.
    int pointsIn(std::uint64_t from, std::uint64_t to) const {
        if (to == End) return after(fieldsBefore(from));
        return before(fieldsBefore(to)) - before(fieldsBefore(from));
    }
    // Read as release 2.0's: the first record whose field 7 is in no shape a
    // conversion writes, or none.
    std::optional<std::size_t> firstUnconverted() const {
        const Field field7 = shape_.field(ReformattedField);
        for (std::size_t record = 0; record * shape_.length < bytes_.size(); ++record) {
            const std::size_t start = record * shape_.length + field7.offset;
            if (start + field7.width <= bytes_.size() &&
                field7Points(bytes_.substr(start, field7.width), true) < 0)
                return record + 1;
        }
        return std::nullopt;
    }

    static constexpr std::uint64_t End = ~std::uint64_t(0);

private:
    // How many fields start before byte `at`.
    std::size_t fieldsBefore(std::uint64_t at) const {
        if (at == End) return count_;
        const std::uint64_t fields =
            at / shape_.length * EntryFieldCount + fieldsBefore_[at % shape_.length];
        return static_cast<std::size_t>(std::min<std::uint64_t>(fields, count_));
    }
    // The points of field `index`: a difference of sums where either sum has
    // passed it, else read from the bytes.
    int pointsOf(std::size_t index) const {
        if (index + 1 < prefix_.size()) return prefix_[index + 1] - prefix_[index];
        if (index >= suffixFrom_) return suffix_[index] - suffix_[index + 1];
        const int number = static_cast<int>(index % EntryFieldCount) + 1;
        const Field& field = shape_.field(number);
        const std::size_t start = index / EntryFieldCount * shape_.length + field.offset;
        return fieldPoints(bytes_, blanks_, start, field.width, number,
                           release20_ && number == ReformattedField);
    }
    // The points of the first `fields` fields.
    int before(std::size_t fields) const {
        // All summed from the end already: the rest is a difference.
        if (prefix_.size() <= fields && suffixFrom_ == 0) return suffix_[0] - suffix_[fields];
        while (prefix_.size() <= fields)
            prefix_.push_back(prefix_.back() + pointsOf(prefix_.size() - 1));
        return prefix_[fields];
    }
    // The points of the fields from `first` on.
    int after(std::size_t first) const {
        if (suffixFrom_ > first && prefix_.size() > count_) return prefix_[count_] - prefix_[first];
        for (; suffixFrom_ > first; --suffixFrom_)
            suffix_[suffixFrom_ - 1] = suffix_[suffixFrom_] + pointsOf(suffixFrom_ - 1);
        return suffix_[first];
    }

    std::string_view bytes_;
    const BlankBits& blanks_;
    const RecordShape& shape_;
    bool release20_;
    // Within a record: how many fields start before each byte.
    std::array<std::uint8_t, EntryRecord20.length> fieldsBefore_{};
    std::size_t count_ = 0;
    mutable std::vector<int> prefix_;  // of the first n fields
    mutable std::vector<int> suffix_;  // of the fields from n on, found from suffixFrom_
    mutable std::size_t suffixFrom_ = 0;
};

// Which way a candidate's records were rewritten: release 1.52's whole layout
// is either family's end, release 2.0's the conversion's.
enum class Family { Conversion, Revert };

struct Candidate {
    EntryLayout kind;
    Family family;
    std::uint64_t rewritten;
    int points;
};

bool whole(EntryLayout kind) {
    return kind == EntryLayout::Release152 || kind == EntryLayout::Release20;
}

// Which records read in release 1.52's layout are, by the record rules, those
// read in release 2.0's: the two readings hold the same entries there (blank
// records, say). A conversion reads a record past a short file's end as zero
// bytes; a revert's source is never short, so a release 2.0 record cut by the
// file's end was cut by the revert, and what it held is lost. Found once a
// file and way, where a rival asks.
class SameRecords {
public:
    SameRecords(std::string_view head, std::uint64_t records, Family way)
        : head_(head), records_(records), way_(way) {}
    // Whether records [0, to) are, or records [from, all).
    bool before(std::uint64_t to) {
        find();
        return to <= firstDiffering_;
    }
    bool from(std::uint64_t record) {
        find();
        return record >= afterLastDiffering_;
    }

private:
    bool same(std::uint64_t record) const {
        const std::uint64_t at = record * EntryRecord20.length;
        const std::string_view held =
            at < head_.size() ? head_.substr(at, EntryRecord20.length) : "";
        char widened[EntryRecord20.length];
        convertEntryRecord(head_, record, widened);
        if (held != std::string_view(widened, held.size())) return false;
        if (way_ == Family::Conversion || held.size() == EntryRecord20.length) return true;
        // Cut by the revert: the same only where the record's bytes past what
        // is left of it hold nothing.
        const std::size_t known = held.size() < After7In20
                                      ? std::min(held.size(), Field7In20.offset)
                                      : held.size() - Widening;
        const std::string_view rest =
            head_.substr(record * EntryRecord152.length + known, EntryRecord152.length - known);
        return unused(rest);
    }
    void find() {
        if (found_) return;
        found_ = true;
        std::uint64_t first = 0;
        while (first < records_ && same(first)) ++first;
        std::uint64_t last = records_;
        while (last > first && same(last - 1)) --last;
        firstDiffering_ = first;
        afterLastDiffering_ = last;
    }
    std::string_view head_;
    std::uint64_t records_;
    Family way_;
    bool found_ = false;
    std::uint64_t firstDiffering_ = 0;
    std::uint64_t afterLastDiffering_ = 0;
};

// A rewrite cut short is no rival to a whole layout where its rewritten
// records tell of the same entries and nothing else favours it (where it
// overwrote the start of the next record, say): the bytes show no rewrite.
bool noRival(SameRecords& same, const Candidate& best, const Candidate& rival) {
    if (!whole(best.kind) || whole(rival.kind) || rival.points + CutShort > best.points)
        return false;
    // The stretch in which the two readings differ.
    const bool before =
        (best.kind == EntryLayout::Release152) == (rival.family == Family::Conversion);
    return before ? same.before(rival.rewritten) : same.from(rival.rewritten);
}

// A revert cut after `records` left the bytes between its last record
// narrowed and release 2.0's next as they were: the tails of release 2.0
// records it narrowed. A revert narrows only records whose field 7 release
// 1.52 holds, so those tails are exactly what widening its records again gives.
bool leftWhatItNarrowed(std::string_view head, std::uint64_t records) {
    const std::uint64_t from = records * EntryRecord152.length;
    const std::uint64_t to = std::min<std::uint64_t>(records * EntryRecord20.length, head.size());
    char widened[EntryRecord20.length];
    for (std::uint64_t at = from, converted = ~std::uint64_t(0); at < to; ++at) {
        const std::uint64_t record = at / EntryRecord20.length;
        const std::uint64_t offset = at % EntryRecord20.length;
        // Past field 7 a widened record is its release 1.52 bytes, moved on.
        if (offset >= After7In20) {
            if (head[record * EntryRecord152.length + offset - Widening] != head[at]) return false;
            continue;
        }
        if (record != converted) convertEntryRecord(head, converted = record, widened);
        if (widened[offset] != head[at]) return false;
    }
    return true;
}

}  // namespace

LayoutJudgement judgeEntryFile(std::string_view head, std::uint64_t length, int records) {
    const BlankBits blanks(head);
    const LayoutReading as152(head, blanks, EntryRecord152);
    const LayoutReading as20(head, blanks, EntryRecord20);
    constexpr std::uint64_t End = LayoutReading::End;
    const auto k = static_cast<std::uint64_t>(records);
    const std::uint64_t old = EntryRecord152.length;
    const std::uint64_t now = EntryRecord20.length;
    const bool wholeOld = length % old == 0;
    const bool wholeNew = length % now == 0;

    std::vector<Candidate> candidates;
    const auto add = [&](EntryLayout kind, std::uint64_t j, int points, bool natural) {
        if (kind == EntryLayout::PartlyConverted || kind == EntryLayout::PartlyReverted)
            points -= CutShort;
        const Family family =
            kind == EntryLayout::PartlyReverted || (kind == EntryLayout::Release152 && j > 0)
                ? Family::Revert
                : Family::Conversion;
        candidates.push_back({kind, family, j, points - (natural ? 0 : OddLength)});
    };
    // As release 1.52 left it.
    add(EntryLayout::Release152, 0, as152.pointsIn(0, End), wholeOld);
    // Converted, or a conversion cut after j records: it wrote j × 210 bytes,
    // lengthening a shorter file to them, each record with the conversion's
    // field 7 (release 2.0 may store other shapes in a finished file since).
    const std::uint64_t cutBefore = as20.firstUnconverted().value_or(k);
    for (std::uint64_t j = 1; j <= k && j * now <= length; ++j) {
        if (j < k && j >= cutBefore) continue;
        const int points = as20.pointsIn(0, j * now) + as152.pointsIn(j * now, End);
        if (j == k) {
            add(EntryLayout::Release20, j, points, length == j * now || wholeOld || wholeNew);
        } else {
            add(EntryLayout::PartlyConverted, j, points, length == j * now || wholeOld);
        }
    }
    // Reverted, or a revert cut after j records: a file k × 210 bytes long was
    // cut to k × 206 first, a longer one kept its length.
    if (length == k * old || length > k * now) {
        for (std::uint64_t j = 1; j <= k; ++j) {
            if (j < k && !leftWhatItNarrowed(head, j)) continue;
            const int points = as152.pointsIn(0, j * old) + as20.pointsIn(j * old, End);
            add(j == k ? EntryLayout::Release152 : EntryLayout::PartlyReverted, j, points,
                length == k * old || wholeOld || wholeNew);
        }
    }

    const Candidate& best = *std::max_element(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.points < b.points; });
    std::optional<int> rival;
    SameRecords sameWidened(head, k, Family::Conversion);
    SameRecords sameNarrowed(head, k, Family::Revert);
    for (const Candidate& candidate : candidates) {
        if (candidate.kind == best.kind) continue;
        // Looked at only where it would otherwise stand in the way.
        SameRecords& same = candidate.family == Family::Conversion ? sameWidened : sameNarrowed;
        if (best.points - candidate.points < DecisiveLead && noRival(same, best, candidate))
            continue;
        rival = std::max(rival.value_or(candidate.points), candidate.points);
    }
    const int lead = rival ? best.points - *rival : LeadUnrivalled;
    const int rewritten = whole(best.kind) ? 0 : static_cast<int>(best.rewritten);
    if (lead < DecisiveLead) return {EntryLayout::Unclear, best.kind, 0, lead};
    return {best.kind, best.kind, rewritten, lead};
}

}  // namespace upgrader
