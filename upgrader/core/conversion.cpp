#include "upgrader/conversion.h"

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
    return decodeInt16(totals.getField(1));
}

std::string totalsColorsRecord(std::string_view totalsRecord) {
    RecordBuffer totals(TotalsRecord);
    totals.assign(totalsRecord);
    RecordBuffer colors(TotalsColorsRecord);
    colors.setField(1, encodeInt16(decodeInt16(totals.getField(1))));
    for (int field = 2; field <= CarriedTotalsFields; ++field) {
        colors.setField(field, totals.getField(field));
    }
    colors.setField(4, encodeInt16(colorSettings.foreground));
    colors.setField(5, encodeInt16(colorSettings.background));
    colors.setField(6, encodeInt16(colorSettings.border));
    return std::string(colors.bytes());
}

std::string hyphenateField7(std::string_view field7) {
    return std::string(field7.substr(0, 2)) + "-" + std::string(field7.substr(2, 2));
}

void convertEntryRecord(std::string_view record152, RecordBuffer& record20) {
    for (int number = 1; number <= EntryFieldCount; ++number) {
        const Field& field = EntryRecord152.field(number);
        const std::string_view bytes = record152.substr(field.offset, field.width);
        if (number == ReformattedField && bytes != BlankField7) {
            record20.setField(number, hyphenateField7(bytes));
        } else {
            record20.setField(number, bytes);
        }
    }
}

std::string convertedEntryBytes(std::string_view bytes, int records) {
    RecordBuffer old(EntryRecord152);
    RecordBuffer converted(EntryRecord20);
    std::string out;
    out.reserve(static_cast<std::size_t>(records) * EntryRecord20.length);
    for (std::size_t start = 0; start < static_cast<std::size_t>(records) * EntryRecord152.length;
         start += EntryRecord152.length) {
        // Past the end of the bytes, records read as zero bytes.
        old.assign(start < bytes.size() ? bytes.substr(start) : std::string_view());
        convertEntryRecord(old.bytes(), converted);
        out += converted.bytes();
    }
    return out;
}

}  // namespace upgrader
