#include "upgrader/conversion.h"

#include <algorithm>
#include <cstring>

#include "upgrader/settings.h"

namespace upgrader {
namespace {

constexpr std::string_view BlankField7 = "    ";

}  // namespace

int FileSplit::recordsOf(int number) const {
    return number == entryFileCount ? lastFileRecords : recordsPerFile;
}

FileSplit fileSplit(std::int16_t entryTotal, int perFile) {
    if (entryTotal <= perFile) return {1, perFile, perFile};
    const int count = (entryTotal + perFile - 1) / perFile;
    return {count, entryTotal - perFile * (count - 1), perFile};
}

std::int16_t entryTotalOf(std::string_view totalsRecord) {
    RecordBuffer totals(TotalsRecord);
    totals.assign(totalsRecord);
    return decodeInt16(totals.getField(EntryTotalField));
}

std::string totalsColorsRecord(std::string_view totalsRecord) {
    RecordBuffer totals(TotalsRecord);
    totals.assign(totalsRecord);
    RecordBuffer colors(TotalsColorsRecord);
    colors.setField(EntryTotalField, encodeInt16(decodeInt16(totals.getField(EntryTotalField))));
    for (int field = 2; field <= CarriedTotalsFields; ++field) {
        colors.setField(field, totals.getField(field));
    }
    colors.setField(ForegroundField, encodeInt16(colorSettings.foreground));
    colors.setField(BackgroundField, encodeInt16(colorSettings.background));
    colors.setField(BorderField, encodeInt16(colorSettings.border));
    return std::string(colors.bytes());
}

std::string convertedTotalsRecord(std::string_view totalsRecord, std::string_view) {
    return totalsColorsRecord(totalsRecord);
}

std::string revertedTotalsRecord(std::string_view totalsRecord, std::string_view held) {
    RecordBuffer from(TotalsRecord);
    from.assign(totalsRecord);
    RecordBuffer totals(TotalsRecord);
    totals.assign(held);
    const std::string total = encodeInt16(decodeInt16(from.getField(EntryTotalField)));
    std::copy(total.begin(), total.end(),
              totals.data() + TotalsRecord.field(EntryTotalField).offset);
    for (int field = 2; field <= CarriedTotalsFields; ++field) {
        totals.setField(field, from.getField(field));
    }
    return std::string(totals.bytes());
}

namespace {

// Every field but field 7 has the same width in both releases: it comes across
// as it is, at its new offset.
constexpr bool onlyField7Widens() {
    for (int number = 1; number <= EntryFieldCount; ++number) {
        const bool same = EntryRecord152.field(number).width == EntryRecord20.field(number).width;
        if (same == (number == ReformattedField)) return false;
    }
    return true;
}
static_assert(onlyField7Widens());

// So a record is the fields before field 7, at the same offsets in both
// releases; field 7; and the fields after it, 4 bytes later in release 2.0.
constexpr Field OldField7 = EntryRecord152.field(ReformattedField);
constexpr Field NewField7 = EntryRecord20.field(ReformattedField);
static_assert(OldField7.offset == NewField7.offset);
constexpr std::size_t OldAfter7 = OldField7.offset + OldField7.width;
constexpr std::size_t NewAfter7 = NewField7.offset + NewField7.width;
static_assert(EntryRecord152.length - OldAfter7 == EntryRecord20.length - NewAfter7);

// Field 7's four characters abcd written at `out` as ab-cd.
void hyphenateInto(const char* field7, char* out) {
    out[0] = field7[0];
    out[1] = field7[1];
    out[2] = '-';
    out[3] = field7[2];
    out[4] = field7[3];
}

// One release 1.52 record written at `out` as release 2.0 has it: each field
// stored in its place, field 7 reformatted unless it is blank, and filled with
// spaces to its width.
void convertInto(const char* record152, char* out) {
    std::memcpy(out, record152, OldField7.offset);
    const char* field7 = record152 + OldField7.offset;
    char* newField7 = out + NewField7.offset;
    std::memset(newField7, ' ', NewField7.width);
    if (std::string_view(field7, OldField7.width) != BlankField7) hyphenateInto(field7, newField7);
    std::memcpy(out + NewAfter7, record152 + OldAfter7, EntryRecord152.length - OldAfter7);
}

// One release 2.0 record written at `out` as release 1.52 has it: field 7's
// four characters around its dash, every other field as it is.
void revertInto(const char* record20, char* out) {
    std::memcpy(out, record20, OldField7.offset);
    const char* field7 = record20 + NewField7.offset;
    out[OldField7.offset] = field7[0];
    out[OldField7.offset + 1] = field7[1];
    out[OldField7.offset + 2] = field7[3];
    out[OldField7.offset + 3] = field7[4];
    std::memcpy(out + OldAfter7, record20 + NewAfter7, EntryRecord20.length - NewAfter7);
}

// Record `record` of `bytes` in `shape`, handed to `with`; past the end of the
// bytes, records read as zero bytes.
template <typename With>
void withRecord(std::string_view bytes, std::size_t record, const RecordShape& shape, With with) {
    const std::size_t start = record * shape.length;
    if (start + shape.length <= bytes.size()) {
        with(bytes.data() + start);
        return;
    }
    char shortRecord[EntryRecord20.length] = {};
    if (start < bytes.size()) std::memcpy(shortRecord, bytes.data() + start, bytes.size() - start);
    with(static_cast<const char*>(shortRecord));
}

}  // namespace

std::string hyphenate(std::string_view field7) {
    std::string out(HyphenatedLength, ' ');
    hyphenateInto(field7.data(), out.data());
    return out;
}

void convertEntryRecord(std::string_view bytes, std::size_t record, char* out) {
    withRecord(bytes, record, EntryRecord152, [out](const char* old) { convertInto(old, out); });
}

void revertEntryRecord(std::string_view bytes, std::size_t record, char* out) {
    withRecord(bytes, record, EntryRecord20, [out](const char* now) { revertInto(now, out); });
}

bool fitsRelease152(std::string_view field7) {
    // What convertInto makes of four bytes: eight blanks of four blanks, else
    // the four around a dash and blanks after them.
    const auto blanks = [](std::string_view text) {
        return text.find_first_not_of(' ') == std::string_view::npos;
    };
    if (blanks(field7)) return true;
    const std::string_view before = field7.substr(0, DashAt);
    const std::string_view behind = field7.substr(DashAt + 1, HyphenatedLength - DashAt - 1);
    return field7[DashAt] == '-' && blanks(field7.substr(HyphenatedLength)) &&
           !(blanks(before) && blanks(behind));
}

std::string convertedEntryBytes(std::string_view bytes, int records) {
    std::string out(static_cast<std::size_t>(records) * EntryRecord20.length, '\0');
    for (std::size_t record = 0; record < static_cast<std::size_t>(records); ++record) {
        convertEntryRecord(bytes, record, out.data() + record * EntryRecord20.length);
    }
    return out;
}

}  // namespace upgrader
