#include "upgrader/run_files.h"

#include "upgrader/checksum.h"
#include "upgrader/settings.h"

namespace upgrader {

RunFiles RunFiles::of(std::string totalsRecord) {
    const FileSplit split = fileSplit(entryTotalOf(totalsRecord), recordsPerFile);
    return {std::move(totalsRecord), split};
}

std::vector<RunFile> RunFiles::all() const {
    std::vector<RunFile> files;
    for (int index = 0; index < count(); ++index) files.push_back(RunFile::atIndex(index));
    return files;
}

std::string RunFiles::name(RunFile file) const {
    return file.isTotalsColors() ? std::string(TotalsColorsFileName)
                                 : entryFileName(file.entryNumber());
}

std::uint64_t RunFiles::rewriteLength(RunFile file) const {
    if (file.isTotalsColors()) return TotalsColorsRecord.length;
    return static_cast<std::uint64_t>(recordsOf(file)) * EntryRecord20.length;
}

std::string RunFiles::converted(RunFile file, std::string_view original) const {
    if (file.isTotalsColors()) return totalsColorsRecord(totalsRecord);
    return convertedEntryBytes(original, recordsOf(file));
}

void RunFiles::convertInto(RunFile file, std::string_view original, std::string& out) const {
    if (file.isTotalsColors()) {
        out = totalsColorsRecord(totalsRecord);
        return;
    }
    const auto records = static_cast<std::size_t>(recordsOf(file));
    out.resize(records * EntryRecord20.length);
    for (std::size_t record = 0; record < records; ++record) {
        convertEntryRecord(original, record, out.data() + record * EntryRecord20.length);
    }
}

std::uint32_t RunFiles::convertedChecksum(RunFile file, std::string_view original) const {
    if (file.isTotalsColors()) return crc32c(totalsColorsRecord(totalsRecord));
    std::uint32_t checksum = 0;
    char record20[EntryRecord20.length];
    for (std::size_t record = 0; record < static_cast<std::size_t>(recordsOf(file)); ++record) {
        convertEntryRecord(original, record, record20);
        checksum = crc32c({record20, sizeof record20}, checksum);
    }
    return checksum;
}

std::string RunFiles::range(RunFile from, RunFile to) const {
    if (to == from) return name(from);
    return name(from) + (to.index() == from.index() + 1 ? " and " : " to ") + name(to);
}

}  // namespace upgrader
