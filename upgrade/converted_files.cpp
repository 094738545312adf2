#include "upgrade/converted_files.h"

#include <sys/stat.h>

#include <optional>

#include "console/system.h"
#include "upgrade/layouts.h"

namespace upgrade {
namespace {

constexpr std::size_t Field7Offset = 114;
constexpr std::size_t Field7Width = 8;

bool isConvertedField7(std::string_view field) {
    if (field == "        ") return true;
    return field[2] == '-' && field.substr(5) == "   ";
}

// Up to `length` bytes of the file from its start, or nothing when it cannot be read.
std::optional<std::string> readStart(std::string_view fileName, std::size_t length) {
    sys::FileStart start;
    if (!sys::readFileStart(std::string(fileName).c_str(), length, start).ok()) return std::nullopt;
    return std::move(start.bytes);
}

}  // namespace

bool looksConverted(std::string_view fileBytes, int fileRecords) {
    const auto recordLength = static_cast<std::size_t>(EntryRecord20.length);
    const auto records = static_cast<std::size_t>(fileRecords);
    if (fileRecords < 1 || fileBytes.size() < records * recordLength) return false;
    for (std::size_t record = 0; record < records; ++record) {
        if (!isConvertedField7(
                fileBytes.substr(record * recordLength + Field7Offset, Field7Width))) {
            return false;
        }
    }
    return true;
}

bool isConvertedEntryFile(std::string_view fileName, int fileRecords) {
    const std::size_t needed =
        static_cast<std::size_t>(fileRecords) * static_cast<std::size_t>(EntryRecord20.length);
    // A 1.52 file of its records is shorter than its conversion: no need to read it.
    struct stat info {};
    const std::string path(fileName);
    if (!sys::statPath(path.c_str(), &info).ok() ||
        static_cast<std::size_t>(info.st_size) < needed) {
        return false;
    }
    const std::optional<std::string> bytes = readStart(fileName, needed);
    return bytes && looksConverted(*bytes, fileRecords);
}

bool totalsColorsWritten(std::string_view expectedStart) {
    const std::optional<std::string> bytes =
        readStart("TVTOTCLR.DAT", static_cast<std::size_t>(TotalsColorsRecord.length));
    return bytes && bytes->size() == static_cast<std::size_t>(TotalsColorsRecord.length) &&
           bytes->starts_with(expectedStart);
}

}  // namespace upgrade
