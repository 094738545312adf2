/*
 * Judges from a file's leading bytes whether its conversion step has already been done. Entry
 * files are tested by length first and then by the form of field 7 in each record, the totals file
 * by its carried fields.
 */
#include "upgrade/converted_files.h"

#include "system/system.h"
#include "upgrade/data_set.h"

namespace upgrade {
namespace {

const Field& Field7 = EntryRecord20.field(ReformattedField);

// Only the hyphen and the three trailing blanks are tested, so "12-34   " passes, and so would
// other characters around the hyphen.
bool isConvertedField7(std::string_view field) {
    if (field == "        ") return true;
    return field[2] == '-' && field.substr(5) == "   ";
}

}  // namespace

bool looksConverted(std::string_view fileBytes, int fileRecords) {
    const std::size_t recordLength = EntryRecord20.length;
    const auto records = static_cast<std::size_t>(fileRecords);
    if (fileRecords < 1 || fileBytes.size() < records * recordLength) return false;
    for (std::size_t record = 0; record < records; ++record) {
        if (!isConvertedField7(
                fileBytes.substr(record * recordLength + Field7.offset, Field7.width))) {
            return false;
        }
    }
    return true;
}

bool isConvertedEntryFile(const RecordFile& file, int fileRecords) {
    const std::size_t needed = static_cast<std::size_t>(fileRecords) * EntryRecord20.length;
    // A 1.52 file of its records is shorter than its conversion: no need to read it.
    struct stat info {};
    if (!sys::statFile(file.descriptor(), &info).ok() ||
        static_cast<std::size_t>(info.st_size) < needed) {
        return false;
    }
    sys::FileStart start;
    return sys::readFileStart(file.descriptor(), needed, start).ok() &&
           looksConverted(start.bytes, fileRecords);
}

// The caller must have set the carried fields in the record buffer first. Only they are compared,
// so changed colours still match, but a file shorter than the full record does not.
bool totalsColorsWritten(const RecordFile& colors) {
    // The carried fields end where the colours begin.
    const std::size_t totalsLength = TotalsColorsRecord.field(CarriedTotalsFields + 1).offset;
    sys::FileStart start;
    return sys::readFileStart(colors.descriptor(), TotalsColorsRecord.length, start).ok() &&
           start.bytes.size() == TotalsColorsRecord.length &&
           std::string_view(start.bytes).starts_with(colors.record().substr(0, totalsLength));
}

}  // namespace upgrade
