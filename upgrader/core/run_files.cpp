#include "upgrader/run_files.h"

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

std::string RunFiles::range(int from, int to) const {
    if (to == from) return name(from);
    return name(from) + (to == from + 1 ? " and " : " to ") + name(to);
}

}  // namespace upgrader
