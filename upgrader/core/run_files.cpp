#include "upgrader/run_files.h"

#include <algorithm>

#include "upgrader/checksum.h"
#include "upgrader/settings.h"

namespace upgrader {
namespace {

// Record 1 of TVTOTDAT.DAT as reverting writes it, from the record it holds
// (`original`): release 2.0's total and texts, the rest of its bytes kept.
std::string revertedTotals(std::string_view totalsRecord, std::string_view original) {
    RecordBuffer from(TotalsRecord);
    from.assign(totalsRecord);
    RecordBuffer totals(TotalsRecord);
    totals.assign(original);
    const std::string total = encodeInt16(decodeInt16(from.getField(EntryTotalField)));
    std::copy(total.begin(), total.end(),
              totals.data() + TotalsRecord.field(EntryTotalField).offset);
    for (int field = 2; field <= CarriedTotalsFields; ++field) {
        totals.setField(field, from.getField(field));
    }
    return std::string(totals.bytes());
}

}  // namespace

RunFiles RunFiles::of(std::string totalsRecord, Direction direction) {
    const FileSplit split = fileSplit(entryTotalOf(totalsRecord), recordsPerFile);
    return {std::move(totalsRecord), split, direction};
}

std::vector<RunFile> RunFiles::all() const {
    std::vector<RunFile> files;
    for (int index = 0; index < count(); ++index) files.push_back(RunFile::atIndex(index));
    return files;
}

bool RunFiles::createsIfMissing(RunFile file) const {
    if (direction != Direction::Convert) return false;
    return file.isTotals() || (file == RunFile::entry(1) && entryTotalOf(totalsRecord) <= 0);
}

std::string RunFiles::name(RunFile file) const {
    if (file.isEntry()) return entryFileName(file.entryNumber());
    return std::string(direction == Direction::Convert ? TotalsColorsFileName : TotalsFileName);
}

const RecordShape& RunFiles::readShape(RunFile file) const {
    if (file.isTotals()) return direction == Direction::Convert ? TotalsColorsRecord : TotalsRecord;
    return direction == Direction::Convert ? EntryRecord152 : EntryRecord20;
}

const RecordShape& RunFiles::writeShape(RunFile file) const {
    if (file.isTotals()) return readShape(file);
    return direction == Direction::Convert ? EntryRecord20 : EntryRecord152;
}

std::uint64_t RunFiles::rewriteLength(RunFile file) const {
    if (file.isTotals()) return readShape(file).length;
    return static_cast<std::uint64_t>(recordsOf(file)) * EntryRecord20.length;
}

std::uint64_t RunFiles::rewrittenLength(RunFile file, std::uint64_t length) const {
    const std::uint64_t head = rewriteLength(file);
    if (direction == Direction::Convert || file.isTotals()) return std::max(length, head);
    const std::uint64_t records =
        static_cast<std::uint64_t>(recordsOf(file)) * EntryRecord152.length;
    return length == head ? records : std::max(length, records);
}

std::string RunFiles::converted(RunFile file, std::string_view original,
                                std::uint64_t length) const {
    std::string out;
    convertInto(file, original, length, out);
    return out;
}

void RunFiles::convertInto(RunFile file, std::string_view original, std::uint64_t length,
                           std::string& out) const {
    if (file.isTotals()) {
        out = direction == Direction::Convert ? totalsColorsRecord(totalsRecord)
                                              : revertedTotals(totalsRecord, original);
        return;
    }
    const auto records = static_cast<std::size_t>(recordsOf(file));
    const std::size_t recordLength = writeShape(file).length;
    out.resize(records * recordLength);
    for (std::size_t record = 0; record < records; ++record) {
        char* at = out.data() + record * recordLength;
        if (direction == Direction::Convert) {
            convertEntryRecord(original, record, at);
        } else {
            revertEntryRecord(original, record, at);
        }
    }
    // Reverting a file that is not cut leaves the rest of its head as it was.
    if (rewrittenLength(file, length) > out.size() && original.size() > out.size()) {
        out.append(original.substr(out.size()));
    }
}

std::uint32_t RunFiles::convertedChecksum(RunFile file, std::string_view original,
                                          std::uint64_t length) const {
    if (file.isTotals()) return crc32c(converted(file, original, length));
    std::uint32_t checksum = 0;
    const auto records = static_cast<std::size_t>(recordsOf(file));
    char written[EntryRecord20.length];
    const std::size_t recordLength = writeShape(file).length;
    for (std::size_t record = 0; record < records; ++record) {
        if (direction == Direction::Convert) {
            convertEntryRecord(original, record, written);
        } else {
            revertEntryRecord(original, record, written);
        }
        checksum = crc32c({written, recordLength}, checksum);
    }
    // Reverting a file that is not cut leaves the rest of its head as it was.
    const std::size_t end = records * recordLength;
    if (rewrittenLength(file, length) > end && original.size() > end) {
        checksum = crc32c(original.substr(end), checksum);
    }
    return checksum;
}

std::string RunFiles::range(RunFile from, RunFile to) const {
    if (to == from) return name(from);
    return name(from) + (to.index() == from.index() + 1 ? " and " : " to ") + name(to);
}

}  // namespace upgrader
