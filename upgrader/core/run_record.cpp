/*
 * Describes a finished run in a small binary record: its way, time and user, and the name, length
 * and head checksum of its files. recordOf builds it, encode lays it out and read brings it back,
 * so that a file can later be matched against what the run left. Fields are found by position
 * alone, so encode and decode must change together. A record that cannot be read or does not check
 * out gives no value, not an error.
 */
#include "upgrader/run_record.h"

#include <fcntl.h>

#include <algorithm>

#include "errors/fatal_error.h"
#include "system/system.h"
#include "upgrader/checksum.h"
#include "upgrader/data_set.h"
#include "upgrader/fault_sites.h"
#include "upgrader/little_endian.h"

namespace upgrader {
namespace {

constexpr std::string_view Magic = "TVRUN001";
// No run records more: 329 files of names of 12 bytes at the most.
constexpr std::size_t RecordLimit = 16384;

}  // namespace

std::string RunRecord::encode() const {
    std::string out(Magic);
    out += way->recordMark;
    putLittleEndian(out, static_cast<std::uint64_t>(when), 8);
    putLittleEndian(out, user, 4);
    putLittleEndian(out, files.size(), 2);
    // An entry is 14 bytes besides its name. With 12-byte names, 329 entries take 329 * 26 = 8554
    // bytes, and with 23 before them and 4 of checksum 8581, under RecordLimit. The one-byte size
    // allows names of up to 255 bytes.
    for (const File& file : files) {
        putLittleEndian(out, file.name.size(), 1);
        out += file.name;
        putLittleEndian(out, file.written ? 1 : 0, 1);
        putLittleEndian(out, file.length, 8);
        putLittleEndian(out, file.headChecksum, 4);
    }
    // Covers the bytes so far, the magic included, so it has to come last.
    putLittleEndian(out, crc32c(out), 4);
    return out;
}

std::optional<RunRecord> RunRecord::decode(std::string_view bytes) {
    LittleEndianReader reader(bytes);
    constexpr std::size_t Fixed = 8 + 1 + 8 + 4 + 2;
    if (!reader.has(Fixed) || reader.take(Magic.size()) != Magic) return std::nullopt;
    const Way* way = wayWithMark(reader.take(1)[0]);
    if (way == nullptr) return std::nullopt;
    RunRecord record;
    record.way = way;
    record.when = static_cast<std::int64_t>(reader.number(8));
    record.user = static_cast<std::uint32_t>(reader.number(4));
    const std::uint64_t count = reader.number(2);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!reader.has(1)) return std::nullopt;
        const auto size = static_cast<std::size_t>(reader.number(1));
        // The size comes from the file, so the rest of the entry is checked for before it is
        // taken: a 7-byte name needs 7 + 13 = 20 more bytes.
        if (!reader.has(size + 1 + 8 + 4)) return std::nullopt;
        File file;
        file.name = std::string(reader.take(size));
        const std::uint64_t written = reader.number(1);
        if (written > 1) return std::nullopt;
        file.written = written == 1;
        file.length = reader.number(8);
        file.headChecksum = static_cast<std::uint32_t>(reader.number(4));
        record.files.push_back(std::move(file));
    }
    // Noted before the checksum is read, as reading moves the position on. The last test then
    // refuses bytes left over after the checksum.
    const std::size_t checked = reader.at();
    if (!reader.has(4) || reader.number(4) != crc32c(bytes.substr(0, checked)) ||
        reader.at() != bytes.size())
        return std::nullopt;
    return record;
}

std::optional<RunRecord> RunRecord::read(const DataDirectory& directory, uid_t dataOwner) {
    // Whatever stands in its name, it only ever sends the files to be judged
    // by their bytes: nothing about it stops a run.
    try {
        std::optional<OpenedFile> opened =
            directory.openJournal(RunRecordFileName, O_RDONLY, FaultSite::SurveyFile, dataOwner);
        // The size is tested before it is used to allocate the buffer.
        if (!opened || static_cast<std::uint64_t>(opened->status.st_size) > RecordLimit)
            return std::nullopt;
        std::string bytes(static_cast<std::size_t>(opened->status.st_size), '\0');
        const sys::Outcome read = sys::readAllAt(opened->fd.get(), bytes.data(), bytes.size(), 0);
        if (!read.ok()) return std::nullopt;
        // Where the file turned out shorter than its status said, decode gets only the bytes read,
        // not the zero filler.
        bytes.resize(static_cast<std::size_t>(read.value));
        return decode(bytes);
    } catch (const console::FatalError&) {
        return std::nullopt;
    }
}

// A match needs the same name, length and head checksum; a file that is missing or unreadable does
// not match.
bool RunRecord::madeByThisRun(std::string_view name, const FileSurvey& found) const {
    const auto file =
        std::find_if(files.begin(), files.end(), [&](const File& f) { return f.name == name; });
    return file != files.end() && found.present && found.readable && file->length == found.length &&
           file->headChecksum == found.headChecksum;
}

std::string RunRecord::writtenFiles() const {
    std::vector<std::string> names;
    for (const File& file : files) {
        if (file.written) names.push_back(file.name);
    }
    return names.empty() ? std::string("no file") : listOf(names);
}

RunRecord recordOf(const Survey& survey, const std::vector<RunFile>& written) {
    const RunFiles& run = survey.run;
    RunRecord record;
    record.way = run.way;
    record.when = sys::secondsNow();
    record.user = static_cast<std::uint32_t>(sys::effectiveUser());
    for (const RunFile file : run.all()) {
        const FileSurvey& found = survey.of(file);
        const bool writes = std::find(written.begin(), written.end(), file) != written.end();
        // A file neither written nor present has nothing to record. For a written one, the survey
        // dates from before the rewrite, so its length and checksum are those the rewrite gives;
        // the others keep what the survey found.
        if (!writes && !found.present) continue;
        record.files.push_back({run.name(file), writes,
                                writes ? run.rewrittenLength(file, found.length) : found.length,
                                writes ? found.rewrittenChecksum : found.headChecksum});
    }
    return record;
}

}  // namespace upgrader
