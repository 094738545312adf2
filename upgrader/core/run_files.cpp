/*
 * Answers, for a file of a run, what it is called, which record layouts it is read and written
 * with, and which bytes and length its rewrite gives. The answers follow from the totals record,
 * which sets how entries are split over files, and from the Way, which sets the direction. The Way
 * is held by pointer and must outlive the RunFiles. Rewritten text and its checksum come from one
 * piecewise routine, so the two agree.
 */
#include "upgrader/run_files.h"

#include <algorithm>

#include "upgrader/checksum.h"
#include "upgrader/settings.h"

namespace upgrader {
namespace {

// Hands the bytes the file's rewrite leaves in its head to `take`, a piece at a
// time: each record rewritten, then what a file that is not cut keeps past
// its records.
template <typename Take>
void rewriteInPieces(const RunFiles& run, RunFile file, std::string_view original,
                     std::uint64_t length, Take take) {
    if (file.isTotals()) {
        take(std::string_view(run.way->rewriteTotals(run.totalsFields, original)));
        return;
    }
    const auto records = static_cast<std::size_t>(run.recordsOf(file));
    const std::size_t recordLength = run.way->entryWritten->length;
    // Large enough for the release 2.0 layout and reused for each record, so `take` must copy or
    // consume a piece before it returns.
    char written[EntryRecord20.length];
    for (std::size_t record = 0; record < records; ++record) {
        run.way->rewriteRecord(original, record, written);
        take(std::string_view(written, recordLength));
    }
    const std::size_t end = records * recordLength;
    // With two records written at 100 bytes, `end` is 200: a 230-byte head whose file is not cut
    // hands on its last 30 bytes. A file cut to 200 hands on none.
    if (run.rewrittenLength(file, length) > end && original.size() > end) {
        take(original.substr(end));
    }
}

}  // namespace

RunFiles RunFiles::of(std::string totalsRecord, const Way& way) {
    // Taken before the next line moves the record away.
    const FileSplit split = fileSplit(entryTotalOf(totalsRecord), recordsPerFile);
    return {std::move(totalsRecord), split, &way};
}

std::vector<RunFile> RunFiles::all() const {
    std::vector<RunFile> files;
    for (int index = 0; index < count(); ++index) files.push_back(RunFile::atIndex(index));
    return files;
}

bool RunFiles::createsIfMissing(RunFile file) const {
    return isDerived(file) ||
           (way->derivesTotals && file == RunFile::entry(1) && entryTotalOf(totalsFields) <= 0);
}

std::string RunFiles::name(RunFile file) const {
    if (file.isEntry()) return entryFileName(file.entryNumber());
    return std::string(way->totalsWritten);
}

const RecordShape& RunFiles::readShape(RunFile file) const {
    return file.isTotals() ? *way->totalsShape : *way->entryRead;
}

const RecordShape& RunFiles::writeShape(RunFile file) const {
    return file.isTotals() ? *way->totalsShape : *way->entryWritten;
}

// Counts entries at their release 2.0 length whichever way the run goes, unlike rewrittenLength,
// which uses the layout written.
std::uint64_t RunFiles::rewriteLength(RunFile file) const {
    if (file.isTotals()) return readShape(file).length;
    return static_cast<std::uint64_t>(recordsOf(file)) * EntryRecord20.length;
}

std::uint64_t RunFiles::rewrittenLength(RunFile file, std::uint64_t length) const {
    if (file.isTotals()) return std::max(length, rewriteLength(file));
    const auto records = static_cast<std::uint64_t>(recordsOf(file));
    const std::uint64_t written = records * way->entryWritten->length;
    // Only an exact fit is cut. Say two records are read at 120 bytes and written at 100: a
    // 240-byte file becomes 200, but one of 250 stays 250, as its extra bytes are kept.
    if (way->cutsWholeFiles && length == records * way->entryRead->length) return written;
    return std::max(length, written);
}

std::string RunFiles::rewritten(RunFile file, std::string_view original,
                                std::uint64_t length) const {
    std::string out;
    rewriteInto(file, original, length, out);
    return out;
}

void RunFiles::rewriteInto(RunFile file, std::string_view original, std::uint64_t length,
                           std::string& out) const {
    // Lets a caller reuse one string from file to file; `original` must not be a view into it.
    out.clear();
    rewriteInPieces(*this, file, original, length,
                    [&out](std::string_view piece) { out.append(piece); });
}

std::uint32_t RunFiles::rewrittenChecksumOf(RunFile file, std::string_view original,
                                            std::uint64_t length) const {
    std::uint32_t checksum = 0;
    // Each piece continues the checksum of those before it, giving the value crc32c has for the
    // whole rewrite, which the run compares before writing, without building the text here.
    rewriteInPieces(*this, file, original, length,
                    [&checksum](std::string_view piece) { checksum = crc32c(piece, checksum); });
    return checksum;
}

std::string RunFiles::range(RunFile from, RunFile to) const {
    if (to == from) return name(from);
    return name(from) + (to.index() == from.index() + 1 ? " and " : " to ") + name(to);
}

}  // namespace upgrader
