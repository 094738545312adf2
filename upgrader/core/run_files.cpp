#include "upgrader/run_files.h"

#include "upgrader/checksum.h"
#include "upgrader/settings.h"

namespace upgrader {

RunFiles RunFiles::of(std::string totalsRecord) {
    const FileSplit split = fileSplit(entryTotalOf(totalsRecord), recordsPerFile);
    return {std::move(totalsRecord), split};
}

std::string RunFiles::name(int index) const {
    return index == 0 ? std::string(TotalsColorsFileName) : entryFileName(index);
}

std::uint64_t RunFiles::rewriteLength(int index) const {
    if (index == 0) return TotalsColorsRecord.length;
    return static_cast<std::uint64_t>(split.recordsOf(index)) * EntryRecord20.length;
}

std::string RunFiles::converted(int index, std::string_view original) const {
    if (index == 0) return totalsColorsRecord(totalsRecord);
    return convertedEntryBytes(original, split.recordsOf(index));
}

void RunFiles::convertInto(int index, std::string_view original, std::string& out) const {
    if (index == 0) {
        out = totalsColorsRecord(totalsRecord);
        return;
    }
    const auto records = static_cast<std::size_t>(split.recordsOf(index));
    out.resize(records * EntryRecord20.length);
    for (std::size_t record = 0; record < records; ++record) {
        convertEntryRecord(original, record, out.data() + record * EntryRecord20.length);
    }
}

std::uint32_t RunFiles::convertedChecksum(int index, std::string_view original) const {
    if (index == 0) return crc32c(totalsColorsRecord(totalsRecord));
    std::uint32_t checksum = 0;
    char record20[EntryRecord20.length];
    for (std::size_t record = 0; record < static_cast<std::size_t>(split.recordsOf(index));
         ++record) {
        convertEntryRecord(original, record, record20);
        checksum = crc32c({record20, sizeof record20}, checksum);
    }
    return checksum;
}

std::string RunFiles::range(int from, int to) const {
    if (to == from) return name(from);
    return name(from) + (to == from + 1 ? " and " : " to ") + name(to);
}

}  // namespace upgrader
