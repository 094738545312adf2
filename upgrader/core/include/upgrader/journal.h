// The journal of one run, "TVUPGRAD.JNL" in the data directory: what the run
// found of each of its files, and the bytes that let it put back a file it was
// rewriting.
//
// The rules every write keeps, each cited where the code keeps it:
//   J1  Each data file of the run is, at every moment, in one of three states
//       that the next run can check from the file's own bytes:
//         untouched   as the run found it: its length and the checksum of its
//                     head, as the journal's manifest records them;
//         rewritten   as the run leaves it: its head's checksum as recorded;
//         in rewrite  and a durable record of the journal holds its old head,
//                     whose checksum the manifest records.
//   J2  The manifest is durable before the journal takes its name.
//   J3  A batch's records are durable before the first write to any of its
//       files; the first batch's sync makes the journal's name durable too.
//   J4  A batch's new content is durable before the next batch's records are
//       written over its own.
//   J5  Files put back from an interrupted run's journal are durable before
//       any of its records is written over.
//   J6  The journal goes (renamed into the run's record) only once every file
//       is rewritten, durably, and its going is durable before a revert
//       removes TVTOTCLR.DAT.
//   J7  A journal found in the directory is acted on only once it checks out
//       (below), and never for a file whose bytes show none of J1's states.
//
// Its stages (JournalStage), and the function that takes it from one to the next:
//   (none)      -> Making       create: TVUPGRAD.NEW made, its manifest written
//   Making      -> InPlace      create: the manifest synced (J2), then renamed
//                               to TVUPGRAD.JNL
//   InPlace     -> NameDurable  saveBatch: the first batch's sync, of the whole
//                               file system (J3)
//   (left)      -> NameDurable  takeLeft, then settle: put back, synced (J5)
//   NameDurable -> (gone)       finish: renamed to TVUPGRAD.RUN, the directory
//                               synced (J6)
// A journal still Making when it goes holds nothing of value: the destructor
// removes it.
//
// Layout, integers least significant byte first:
//   the manifest, written once, when the run begins:
//     "TVUPGJ03" (converting) or "TVREVJ03" (reverting), the run's totals
//     record as it read it (15), files (2),
//     then for each file of the run, by index: its length as found (8; all ones
//     for a TVTOTCLR.DAT that could not be read), CRC-32C of its head as found
//     (4) and as rewritten (4); then CRC-32C of all before it (4).
//   right after it, the records of the batch in progress, and beyond them what
//   is left of earlier batches' records:
//     "TVSV", file index (2), length (4), the head as found; the manifest's
//     checksum of the head is the record's check.
//
// J7 in full: a journal is data from the directory and is trusted only after
// it has been checked: it is refused when larger than any run writes
// (JournalLimit) or when its manifest does not check out; it is never acted on
// for a file whose bytes do not show one of J1's states; and a head is put back
// only from a record that checks out against the manifest, into a file that
// holds nothing its rewrite could not have left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/system.h"
#include "upgrader/data_directory.h"
#include "upgrader/record_file.h"
#include "upgrader/survey.h"

namespace upgrader {

// The files of the largest run: TVTOTCLR.DAT and 328 entry files.
inline constexpr int MostRunFiles = 329;
inline constexpr std::size_t ManifestFixed = 8 + 15 + 2 + 4;
inline constexpr std::size_t ManifestPerFile = 8 + 4 + 4;
inline constexpr std::size_t RecordFixed = 4 + 2 + 4;
// The largest head a rewrite overwrites: an entry file of 100 records.
inline constexpr std::size_t LargestHead = 21000;
// No run writes a larger journal: the manifest of the largest run, and a record
// of the largest head for each of its files.
inline constexpr std::size_t manifestSize(std::size_t files) {
    return ManifestFixed + ManifestPerFile * files;
}
inline constexpr std::size_t JournalLimit =
    ManifestFixed + ManifestPerFile * MostRunFiles + (RecordFixed + LargestHead) * MostRunFiles;

enum class FileProgress { Untouched, InRewrite, Rewritten };

// Where the journal itself stands, in the order a run takes it through.
enum class JournalStage {
    Making,       // under TVUPGRAD.NEW, holding no saved bytes: it goes with the run
    InPlace,      // TVUPGRAD.JNL, the record of the run, its name perhaps not yet durable
    NameDurable,  // and its name on the disk too: its own sync suffices
};

// The head a partly rewritten file had, and its length: what puts it back.
struct SavedHead {
    std::string head;
    std::uint64_t length;
};

class Journal {
public:
    Journal(Journal&& other) noexcept = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    Journal& operator=(Journal&&) = delete;
    // A journal not yet in place (its manifest not yet durable under its name)
    // goes: it holds no saved bytes, and the run has written nothing.
    ~Journal();

    // The journal of a new run that writes `files` (by index), its manifest made
    // from the survey, durable and in place before the run writes anything.
    static Journal create(DataDirectory& directory, const Survey& survey,
                          const std::vector<RunFile>& files);
    // The journal an interrupted run left, taken for this run ("another
    // upgrader" when a run holds it) and checked against every file as the
    // survey found it; nothing when there is none. One that does not check out
    // is refused with a fatal error, and left as it is.
    static std::optional<Journal> takeLeft(DataDirectory& directory, const Survey& survey);

    // What --status tells of a journal: the same checks, taking nothing.
    struct Examined {
        bool inProgress = false;  // a run holds it: nothing else was looked at
        std::vector<FileProgress> progress;
        std::uint64_t size = 0;
    };
    static std::optional<Examined> examine(const DataDirectory& directory, const Survey& survey);

    // The journal's length now.
    std::uint64_t fileSize() const;
    // How far each file of the run got, by index.
    const std::vector<FileProgress>& progress() const { return progress_; }
    // Puts back every partly rewritten file from its saved head, then makes the
    // file system durable, so that no record is written over before the files it
    // covers are. Returns the survey of the files as they are then, made from
    // `found`, the one the journal was checked against.
    Survey settle(Survey found);

    // The journal's size with the records of these files: what a batch takes.
    std::uint64_t sizeWith(const std::vector<RunFile>& files, const Survey& survey) const;
    // Saves the heads of the batch's files, durably, before the first of them is
    // written. Where the journal cannot grow (a full disk), the batch is cut down,
    // to one file at the least; returns how many of the files it took.
    std::size_t saveBatch(const std::vector<RunFile>& files, const Survey& survey);
    // The batch's files rewritten: their new content made durable.
    void commitBatch();
    // After the last batch: the journal goes, renamed to become the run's
    // `record` (written over it where the rename went through, not synced: the
    // record is advisory), or removed where it cannot.
    void finish(std::string_view record);

private:
    Journal(DataDirectory& directory, sys::UniqueFd fd, std::size_t manifestSize,
            std::vector<FileProgress> progress, JournalStage stage);

    DataDirectory* directory_;
    sys::UniqueFd fd_;
    std::size_t manifestSize_;
    std::vector<FileProgress> progress_;
    std::vector<std::optional<SavedHead>> savedHeads_;  // of the partly rewritten files
    JournalStage stage_;
};

// While one file is rewritten: unless told it is done, puts the file back as
// the survey found it when it goes (a failure unwinding), so that no file is
// left half rewritten. One that cannot be put back is put back by the next run,
// from the journal.
class RewriteGuard {
public:
    RewriteGuard(RecordFile& file, const FileSurvey& found) : file_(file), found_(found) {}
    RewriteGuard(const RewriteGuard&) = delete;
    RewriteGuard& operator=(const RewriteGuard&) = delete;
    ~RewriteGuard();
    void done() { done_ = true; }

private:
    RecordFile& file_;
    const FileSurvey& found_;
    bool done_ = false;
};

}  // namespace upgrader
