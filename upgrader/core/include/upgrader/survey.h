// The data directory as a run finds it, before it writes anything: the run's
// files from the entry total, and what each of them holds.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/data_directory.h"
#include "upgrader/record_file.h"
#include "upgrader/run_files.h"

namespace upgrader {

struct FileSurvey {
    bool present = false;
    // False for a TVTOTCLR.DAT that could be opened for writing only: it is
    // derived data, written anew without being read.
    bool readable = true;
    std::uint64_t length = 0;
    // The bytes its rewrite overwrites, as they are: the first
    // min(length, rewrite length).
    std::string head;
    // CRC-32C of the head, and of what its rewrite writes there, converted
    // from the head (made again when the file is written).
    std::uint32_t headChecksum = 0;
    std::uint32_t rewrittenChecksum = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct Survey {
    RunFiles run;
    std::vector<FileSurvey> files;  // in the run's order
    FileSurvey& of(RunFile file) { return files[file.slot()]; }
    const FileSurvey& of(RunFile file) const { return files[file.slot()]; }
    // TVTOTDAT.DAT as opened: whose data it is, and who may read it, which a
    // new TVTOTCLR.DAT follows.
    struct stat dataOwnership {};
    // Reverting: TVTOTCLR.DAT, the source of the run's total, which the run
    // removes once everything else is done. Its head is its record 1.
    FileSurvey removedSource;
};

// The files a survey opened, kept open for the run that follows it under the
// same lock, so that the run opens each file once: as many as the process may
// hold with room to spare; the rest are closed and opened again.
class KeptFiles {
public:
    KeptFiles();
    void keep(RunFile file, RecordFile&& opened);
    // The file as the survey opened it, or nothing; it is the caller's then.
    std::optional<RecordFile> take(RunFile file);
    void clear() { files_.clear(); }

private:
    std::vector<std::optional<RecordFile>> files_;  // by slot
    std::size_t room_;
    std::size_t kept_ = 0;
};

// Reads record 1 of TVTOTDAT.DAT and then looks at every file of the run: each
// opened for reading and writing and checked (a regular file; where others may
// write the directory, one that stays within it and has no other name; no two
// names of the run for one file), then its length and head read; each closed
// after, or kept in `kept` where that is given. Fails as a run would, before
// it writes anything: a missing
// or odd file, one that cannot be written. Changes nothing.
// Where the way removes its source (reverting), the entry total is
// TVTOTCLR.DAT's where that file is there, and TVTOTDAT.DAT is the run's
// totals file.
// Where `earlier` is given (the other way's survey, just made), a file that is
// still the one it found, of the length it found, gives its head from there
// instead of being read again.
Survey surveyDirectory(const DataDirectory& directory, const Way& way, Survey* earlier,
                       KeptFiles* kept);

// The file's head as it is now (after a put-back), and its checksums; its
// length must be set already.
void setHead(const RunFiles& run, RunFile file, FileSurvey& found, std::string head);

// Files by index as ranges: "TV1.DAT to TV3.DAT, TV5.DAT and TV7.DAT".
std::string rangesOf(const RunFiles& run, const std::vector<RunFile>& files);
// Items as one phrase: "a", "a and b", "a, b and c".
std::string listOf(const std::vector<std::string>& items);

}  // namespace upgrader
