// The record a finished run leaves in the data directory, "TVUPGRAD.RUN": which
// way it went, when and as whom, and each file of the run as it left it. The
// journal becomes the record (renamed, then written over), so it costs no sync
// of its own.
//
// It is advisory. A file that still holds exactly the bytes the record gives
// for it (its length, and the checksum of its head) is what that run made,
// whatever its bytes look like. A file that differs (release 2.0 edited it), a
// record that is damaged, missing, not a regular file, or in a directory others
// can write of another user than checkTrusted allows, only leaves each file to
// be judged by its bytes.
//
// Layout, integers least significant byte first:
//   "TVRUN001", the direction ('C' converting, 'R' reverting), the time (8,
//   seconds since 1970), the user (4), files (2); for each file of the run, in
//   its order: the length of its name (1) and the name, whether the run wrote
//   it (1), its length (8) and CRC-32C of its head (4), as the run left it;
//   then CRC-32C of all before it (4).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/run_files.h"
#include "upgrader/survey.h"

namespace upgrader {

struct RunRecord {
    struct File {
        std::string name;
        bool written = false;
        std::uint64_t length = 0;
        std::uint32_t headChecksum = 0;
        bool operator==(const File&) const = default;
    };
    const Way* way = &Converting;
    std::int64_t when = 0;
    std::uint32_t user = 0;
    std::vector<File> files;
    bool operator==(const RunRecord&) const = default;

    std::string encode() const;
    static std::optional<RunRecord> decode(std::string_view bytes);
    // The record in the directory, where one is there, whole and trusted.
    static std::optional<RunRecord> read(const DataDirectory& directory, uid_t dataOwner);

    // Whether `found` (named `name`) holds what this run left in it.
    bool madeByThisRun(std::string_view name, const FileSurvey& found) const;
    // The files it wrote, as a phrase: "TVTOTCLR.DAT and TV1.DAT to TV3.DAT".
    std::string writtenFiles() const;
};

// The record of the run about to finish: each file of `survey` as the run
// leaves it, the files `written` rewritten.
RunRecord recordOf(const Survey& survey, const std::vector<RunFile>& written);

}  // namespace upgrader
