// The journal of one run, "TVUPGRAD.JNL" in the data directory: the record of
// how far the run got, and the bytes that let it put back what it was rewriting.
//
// The run converts its files in one order, TVTOTCLR.DAT first, then TV1.DAT,
// TV2.DAT and so on (file index 0, 1, 2...), a batch of them at a time. Every
// write keeps this invariant: each data file of the run is
//   done       - its new content is durable, and a durable progress slot counts it;
//   pending    - a durable record of the batch in force holds its identity, its
//                length and every byte its rewrite overwrites; or
//   untouched  - not one byte of it has been written by this run.
// So the journal is durable (its directory entry too) before the run's first
// write; a batch's records before the first write to any of its files; the
// files' new content before the slot that counts them; and the journal goes
// only after the last slot, once every file is done.
//
// Layout, integers least significant byte first:
//   two progress slots, at 0 and at 512 (each in a sector of its own), written in
//   turn; the valid one with the higher sequence is in force:
//     "TVUPGJ02", sequence (8), record 1 of TVTOTDAT.DAT as the run read it (15),
//     files done (2), zeros up to byte 60, CRC-32C of bytes 0 to 59 (4)
//   from byte 1024, the records of the batch in progress, one after the other
//   (what follows them is left from earlier batches, with older batch numbers):
//     "TVSV", batch (8: the sequence of the slot in force when it was written),
//     file index (2), device (8), inode (8), original length (8), rewrite length
//     (8), saved (1: 0 when the old bytes could not be read, for TVTOTCLR.DAT
//     only), saved length (8), the saved bytes, CRC-32C of all before it (4).
//
// A journal is data from the directory and is trusted only after it has been
// checked: it names files by index, never by name; it is refused when larger
// than any run writes (JournalLimit); and what it would put back must be the
// same file (device and inode) holding, byte for byte, either its saved
// original or its conversion (or zero bytes past its old length, where a power
// loss lost a page of a file that grew).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "system/system.h"
#include "upgrade/conversion.h"
#include "upgrade/fault_sites.h"
#include "upgrade/record_file.h"

namespace upgrade {

// The saved bytes of one batch at the most: about fifty entry files.
inline constexpr std::size_t BatchLimit = 1 << 20;
// No run writes a larger journal: the slots, a batch's saved bytes, and the
// fixed fields of a record (59 bytes) for each of the 329 files of the largest run.
inline constexpr std::size_t JournalLimit = 1024 + BatchLimit + 329 * 64;

// What a run converts: TVTOTCLR.DAT and the entry files the totals make.
struct RunFiles {
    std::string totalsRecord;  // record 1 of TVTOTDAT.DAT
    FileSplit split;
    int count() const { return split.entryFileCount + 1; }
    // File index 0 is TVTOTCLR.DAT, n is TVn.DAT.
    std::string name(int index) const;
    // The bytes from the start of the file that its rewrite writes.
    std::uint64_t rewriteLength(int index) const;
    // Those bytes, converted from what the file held there before.
    std::string converted(int index, std::string_view original) const;
};

class Journal;

// The guard of the files being rewritten in one batch: it owns them, and unless
// the batch was committed it puts back every one of them when it goes.
class Batch {
public:
    struct Member {
        int index;
        RecordFile file;
        std::uint64_t originalLength;
        std::optional<std::string> saved;  // nothing when the old bytes could not be read
    };

    Batch(Batch&& other) noexcept;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    Batch& operator=(Batch&&) = delete;
    ~Batch();

    std::vector<Member>& members() { return members_; }
    // Makes the files' new content durable, then counts them as done.
    void commit();

private:
    friend class Journal;
    Batch(Journal& journal, std::vector<Member> members);

    Journal* journal_;
    std::vector<Member> members_;
    bool open_ = true;  // neither committed nor put back yet
};

class Journal {
public:
    Journal(Journal&& other) noexcept = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    Journal& operator=(Journal&&) = delete;
    // While an error unwinds: a journal whose run has written nothing yet goes;
    // one that records a run in progress stays for the next run.
    ~Journal();

    // Whether a journal is in the directory (a symbolic link there is refused).
    static bool present();
    // Creates the journal of a new run, durably, before the run writes anything.
    static Journal create(const RunFiles& run);
    // The journal an interrupted run left, checked against `run` (refused with a
    // fatal error when it does not fit), with the files of its batch in progress
    // put back. Nothing when it holds no valid slot: it was created and the run
    // wrote nothing; it is removed then.
    static std::optional<Journal> resume(const RunFiles& run);

    // What resume would find, found the same way, without changing anything.
    struct Interrupted {
        int done;                            // files the interrupted run finished
        std::vector<std::string> toPutBack;  // files of its batch that hold new bytes
    };
    static std::optional<Interrupted> inspect(const RunFiles& run);

    // Files of the run done so far; the next is the one of this index.
    int filesDone() const { return done_; }
    // Takes the files of a batch, saves what their rewrites will overwrite and
    // makes that durable. Where the journal cannot grow (a full disk), the batch
    // is cut down to fewer files, to one at the least; the files left out are
    // closed, for a later batch.
    Batch beginBatch(std::vector<Batch::Member> members);
    // After the last file: removes the journal.
    void finish();

private:
    friend class Batch;
    Journal(sys::UniqueFd fd, const RunFiles& run, std::uint64_t sequence, int done);
    void writeSlot(FaultSite site);

    sys::UniqueFd fd_;
    const RunFiles* run_;
    std::uint64_t sequence_;  // of the slot in force
    int done_;
    bool batchBegun_ = false;
};

}  // namespace upgrade
