// The rollback journal that makes every in-place rewrite recoverable.
//
// Before the first byte of a data file is overwritten, the bytes the rewrite will
// overwrite and the file's length are saved, with a checksum, in "TVUPGRAD.JNL"
// in the data directory, and made durable. The rewrite then goes to the file
// itself, in place (so the file keeps its identity: links, owner, permissions),
// is made durable, and only then is the journal emptied. At every instant each
// original byte is in its file or in the journal.
//
// After a failure the file is put back from the journal while the error unwinds,
// before the report; after a crash or a kill the next run puts it back, right
// after the answer Y and before anything else. A journal whose checksum does not
// hold was never complete, so its file was never touched, and it is dropped.
//
// The journal file:  "TVJOURN1", the file name's length (1 byte) and the name,
// the original length and the saved length (8 bytes each, least significant
// first), the saved bytes, then a CRC-32 of all that (4 bytes). An empty journal
// file names nothing.
#pragma once

#include <cstdint>
#include <string>

#include "system/system.h"
#include "upgrade/record_file.h"

namespace upgrade {

class Journal;

// What a rewrite will overwrite: the file's length and its bytes from offset 0.
struct SavedOriginal {
    std::string fileName;
    std::uint64_t originalLength = 0;
    std::string savedBytes;
};

// The guard of one file being rewritten: it owns the file, and unless the
// rewrite was committed it puts the file back as it was when it goes.
class Rewrite {
public:
    Rewrite(Rewrite&& other) noexcept;
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    Rewrite& operator=(Rewrite&&) = delete;
    ~Rewrite();

    RecordFile& file() { return file_; }
    // Makes the rewritten file durable, then empties the journal.
    void commit();

private:
    friend class Journal;
    Rewrite(Journal& journal, RecordFile file, SavedOriginal saved);

    Journal* journal_;
    RecordFile file_;
    SavedOriginal saved_;
    bool open_ = true;  // neither committed nor put back yet
};

// The journal of one run; created at the first rewrite. Removed by finish() at
// the regular end, or while an error unwinds once nothing is left to put back.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // Puts back the file an interrupted run left named in the journal, then
    // removes the journal.
    void recoverInterruptedUpgrade();
    // Saves the bytes of `file` that a rewrite of its first `rewriteLength` bytes
    // will overwrite, durably, and hands the file over to the rewrite's guard.
    Rewrite beginRewrite(RecordFile file, std::uint64_t rewriteLength);
    // At the regular end: removes the journal file.
    void finish();

private:
    friend class Rewrite;
    void open();
    void clear();
    bool remove();

    sys::UniqueFd fd_;       // open from the first rewrite to the end
    bool mustStay_ = false;  // a file could not be put back: the next run does it
};

}  // namespace upgrade
