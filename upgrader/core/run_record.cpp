#include "upgrader/run_record.h"

#include <fcntl.h>

#include <algorithm>

#include "errors/fatal_error.h"
#include "system/system.h"
#include "upgrader/checksum.h"
#include "upgrader/data_set.h"
#include "upgrader/fault_sites.h"

namespace upgrader {
namespace {

constexpr std::string_view Magic = "TVRUN001";
// No run records more: 329 files of names of 12 bytes at the most.
constexpr std::size_t RecordLimit = 16384;

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Takes little-endian numbers and texts from the front; fails past the end.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> number(int count) {
        if (at_ + static_cast<std::size_t>(count) > bytes_.size()) return std::nullopt;
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint64_t(static_cast<std::uint8_t>(bytes_[at_++])) << (8 * i);
        }
        return value;
    }
    std::optional<std::string_view> take(std::size_t count) {
        if (at_ + count > bytes_.size()) return std::nullopt;
        const std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }
    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

std::string RunRecord::encode() const {
    std::string out(Magic);
    out += way->recordMark;
    put(out, static_cast<std::uint64_t>(when), 8);
    put(out, user, 4);
    put(out, files.size(), 2);
    for (const File& file : files) {
        put(out, file.name.size(), 1);
        out += file.name;
        put(out, file.written ? 1 : 0, 1);
        put(out, file.length, 8);
        put(out, file.headChecksum, 4);
    }
    put(out, crc32c(out), 4);
    return out;
}

std::optional<RunRecord> RunRecord::decode(std::string_view bytes) {
    Reader reader(bytes);
    if (reader.take(Magic.size()) != Magic) return std::nullopt;
    const std::optional<std::string_view> mark = reader.take(1);
    const Way* way = mark ? wayWithMark((*mark)[0]) : nullptr;
    if (way == nullptr) return std::nullopt;
    RunRecord record;
    record.way = way;
    const auto when = reader.number(8);
    const auto user = reader.number(4);
    const auto count = reader.number(2);
    if (!when || !user || !count) return std::nullopt;
    record.when = static_cast<std::int64_t>(*when);
    record.user = static_cast<std::uint32_t>(*user);
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto size = reader.number(1);
        const auto name = size ? reader.take(*size) : std::nullopt;
        const auto written = reader.number(1);
        const auto length = reader.number(8);
        const auto checksum = reader.number(4);
        if (!name || !written || !length || !checksum || *written > 1) return std::nullopt;
        record.files.push_back(
            {std::string(*name), *written == 1, *length, static_cast<std::uint32_t>(*checksum)});
    }
    const std::size_t checked = reader.at();
    const auto checksum = reader.number(4);
    if (!checksum || *checksum != crc32c(bytes.substr(0, checked)) || reader.at() != bytes.size())
        return std::nullopt;
    return record;
}

std::optional<RunRecord> RunRecord::read(const DataDirectory& directory, uid_t dataOwner) {
    // Whatever stands in its name, it only ever sends the files to be judged
    // by their bytes: nothing about it stops a run.
    try {
        std::optional<OpenedFile> opened =
            directory.openJournal(RunRecordFileName, O_RDONLY, FaultSite::SurveyFile, dataOwner);
        if (!opened || static_cast<std::uint64_t>(opened->status.st_size) > RecordLimit)
            return std::nullopt;
        std::string bytes(static_cast<std::size_t>(opened->status.st_size), '\0');
        const sys::Outcome read = sys::readAllAt(opened->fd.get(), bytes.data(), bytes.size(), 0);
        if (!read.ok()) return std::nullopt;
        bytes.resize(static_cast<std::size_t>(read.value));
        return decode(bytes);
    } catch (const console::FatalError&) {
        return std::nullopt;
    }
}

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
        if (!writes && !found.present) continue;
        record.files.push_back({run.name(file), writes,
                                writes ? run.rewrittenLength(file, found.length) : found.length,
                                writes ? found.rewrittenChecksum : found.headChecksum});
    }
    return record;
}

}  // namespace upgrader
