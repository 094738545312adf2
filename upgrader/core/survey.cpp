#include "upgrader/survey.h"

#include <algorithm>
#include <map>
#include <utility>

#include "upgrader/checksum.h"
#include "upgrader/disk_errors.h"
#include "upgrader/record_file.h"

namespace upgrader {
namespace {

using console::ErrorNumber;

// The first `length` bytes of the open file, fewer where it is shorter.
std::string headOf(const RecordFile& file, std::uint64_t length) {
    std::string head(static_cast<std::size_t>(length), '\0');
    const sys::Outcome read = sys::readAllAt(file.descriptor(), head.data(), head.size(), 0);
    if (!read.ok()) failOn(DiskOperation::Read, read.error, FaultSite::SurveyFile, file.name());
    head.resize(static_cast<std::size_t>(read.value));
    return head;
}

// No two names of the run may lead to one file: it would be rewritten twice.
class Identities {
public:
    void add(const std::string& name, const struct stat& status) {
        const auto [found, added] = names_.emplace(std::pair{status.st_dev, status.st_ino}, name);
        if (!added) {
            fail(ErrorNumber::PathFileAccessError, FaultSite::SameFile, name,
                 "the same file as " + found->second);
        }
    }

private:
    std::map<std::pair<dev_t, ino_t>, std::string> names_;
};

}  // namespace

namespace {

// Reverting: TVTOTCLR.DAT, where it is there, as the source of the run's total.
FileSurvey revertSourceOf(const DataDirectory& directory, Identities& identities,
                          std::string& totalsRecord, uid_t dataOwner) {
    FileSurvey source;
    const std::string name(TotalsColorsFileName);
    std::optional<OpenedFile> opened = directory.openIfThere(name, FaultSite::SurveyFile);
    if (!opened) return source;
    // Its total says how many entry files go back.
    directory.checkTrusted(name, opened->status, dataOwner, FaultSite::ForeignTotals);
    RecordFile colors(name, std::move(*opened), TotalsColorsRecord);
    identities.add(name, colors.status());
    if (!colors.readable())
        failOn(DiskOperation::Open, colors.refusal(), FaultSite::SurveyFile, name);
    // Release 2.0 writes the whole record: one cut short holds no total to believe.
    if (static_cast<std::uint64_t>(colors.status().st_size) < TotalsColorsRecord.length) {
        fail(ErrorNumber::BadFileMode, FaultSite::RevertNoSource, name,
             "shorter than its record of " + std::to_string(TotalsColorsRecord.length) +
                 " bytes, so it holds no entry total to revert by: restore it from the backup");
    }
    colors.readRecord(1);
    source.present = true;
    source.length = static_cast<std::uint64_t>(colors.status().st_size);
    source.device = colors.status().st_dev;
    source.inode = colors.status().st_ino;
    source.head = std::string(colors.buffer().bytes());
    totalsRecord = source.head.substr(0, TotalsRecord.length);
    return source;
}

}  // namespace

namespace {

// The head `earlier` read of the file named `name`, taken from it, where that
// was this very file, as long as it is now, and the head is `length` long.
std::optional<std::string> headFrom(Survey* earlier, const std::string& name,
                                    const FileSurvey& found, std::uint64_t length) {
    if (earlier == nullptr) return std::nullopt;
    for (const RunFile file : earlier->run.all()) {
        FileSurvey& before = earlier->of(file);
        if (earlier->run.name(file) != name || !before.present || !before.readable) continue;
        if (before.device != found.device || before.inode != found.inode ||
            before.length != found.length || before.head.size() != length)
            return std::nullopt;
        return std::move(before.head);
    }
    return std::nullopt;
}

}  // namespace

// Descriptors left for everything else the run opens: the directory, its
// lock, the journal, the run record, a file opened again.
constexpr std::uint64_t SpareDescriptors = 64;

KeptFiles::KeptFiles() {
    const std::uint64_t limit = sys::openFileLimit();
    room_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit > SpareDescriptors ? limit - SpareDescriptors : 0, SIZE_MAX));
}

void KeptFiles::keep(RunFile file, RecordFile&& opened) {
    if (kept_ >= room_) return;
    if (files_.size() <= file.slot()) files_.resize(file.slot() + 1);
    files_[file.slot()].emplace(std::move(opened));
    ++kept_;
}

std::optional<RecordFile> KeptFiles::take(RunFile file) {
    if (file.slot() >= files_.size() || !files_[file.slot()]) return std::nullopt;
    std::optional<RecordFile> taken = std::move(files_[file.slot()]);
    files_[file.slot()].reset();
    return taken;
}

Survey surveyDirectory(const DataDirectory& directory, const Way& way, Survey* earlier,
                       KeptFiles* kept) {
    Identities identities;
    std::string totalsRecord;
    FileSurvey removedSource;
    RecordFile totals(std::string(TotalsFileName),
                      directory.openForReading(TotalsFileName, FaultSite::OpenFile), TotalsRecord);
    if (way.removesSource) {
        removedSource = revertSourceOf(directory, identities, totalsRecord, totals.status().st_uid);
    }
    // Where the run writes TVTOTDAT.DAT, it is a file of the run, and met again below.
    if (way.totalsWritten != TotalsFileName) identities.add(totals.name(), totals.status());
    totals.readRecord(1);
    if (!removedSource.present) totalsRecord = std::string(totals.buffer().bytes());
    Survey survey{
        RunFiles::of(std::move(totalsRecord), way), {}, totals.status(), std::move(removedSource)};
    const RunFiles& run = survey.run;

    for (const RunFile runFile : run.all()) {
        const std::string name = run.name(runFile);
        std::optional<OpenedFile> opened =
            run.createsIfMissing(runFile)
                ? directory.openIfThere(name, FaultSite::SurveyFile)
                : std::optional(directory.openFile(name, FaultSite::SurveyFile));
        FileSurvey& found = survey.files.emplace_back();
        if (!opened) {
            // What the run writes in a file that is not there.
            setHead(run, runFile, found, "");
            continue;
        }
        RecordFile file(name, std::move(*opened), run.readShape(runFile));
        identities.add(name, file.status());
        // TVTOTCLR.DAT decides whether converted files are kept with it, and is
        // written into: only one its reader could have trusted.
        if (run.isDerived(runFile))
            directory.checkTrusted(name, file.status(), survey.dataOwnership.st_uid,
                                   FaultSite::ForeignTotals);
        // Every file the run writes must take writes, and be read unless it is
        // derived data, which may be written unread.
        if (!file.writable() || (!file.readable() && !run.isDerived(runFile))) {
            failOn(DiskOperation::Open, file.refusal(), FaultSite::SurveyFile, name);
        }
        found.present = true;
        found.readable = file.readable();
        found.length = static_cast<std::uint64_t>(file.status().st_size);
        found.device = file.status().st_dev;
        found.inode = file.status().st_ino;
        if (found.readable) {
            const std::uint64_t length = std::min(found.length, run.rewriteLength(runFile));
            std::optional<std::string> head = headFrom(earlier, name, found, length);
            setHead(run, runFile, found, head ? std::move(*head) : headOf(file, length));
        }
        if (kept) kept->keep(runFile, std::move(file));
    }
    // What the run writes in a TVTOTCLR.DAT that is not there, or cannot be read.
    FileSurvey& colors = survey.of(RunFile::writtenTotals());
    if (!colors.readable || !colors.present) setHead(run, RunFile::writtenTotals(), colors, "");
    return survey;
}

void setHead(const RunFiles& run, RunFile file, FileSurvey& found, std::string head) {
    found.headChecksum = crc32c(head);
    found.rewrittenChecksum = run.rewrittenChecksumOf(file, head, found.length);
    found.head = std::move(head);
}

std::string rangesOf(const RunFiles& run, const std::vector<RunFile>& files) {
    std::vector<std::string> ranges;
    for (std::size_t at = 0; at < files.size();) {
        std::size_t end = at;
        // TVTOTCLR.DAT stands alone: it is no entry file.
        while (end + 1 < files.size() && files[end + 1].index() == files[end].index() + 1 &&
               files[end].isEntry())
            ++end;
        ranges.push_back(run.range(files[at], files[end]));
        at = end + 1;
    }
    return listOf(ranges);
}

std::string listOf(const std::vector<std::string>& items) {
    std::string phrase;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) phrase += i + 1 == items.size() ? " and " : ", ";
        phrase += items[i];
    }
    return phrase;
}

}  // namespace upgrader
