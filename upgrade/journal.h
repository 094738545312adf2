// The rollback journal that makes every in-place rewrite recoverable.
//
// Before the first byte of a data file is overwritten, the bytes the rewrite will
// overwrite and the file's length are saved, with a checksum, in "TVUPGRAD.JNL"
// in the current directory, and made durable. The rewrite then goes to the file
// itself, in place (so the file keeps its identity: links, owner, permissions),
// is made durable, and only then is the journal emptied. At every instant each
// original byte is in its file or in the journal.
//
// After a failure the file is put back from the journal before the report; after
// a crash or a kill the next run puts it back, right after the answer Y and
// before anything else. A journal whose checksum does not hold was never
// complete, so its file was never touched, and it is dropped.
//
// The journal file:  "TVJOURN1", the file name's length (1 byte) and the name,
// the original length and the saved length (8 bytes each, least significant
// first), the saved bytes, then a CRC-32 of all that (4 bytes). An empty journal
// file names nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace upgrade {

inline constexpr std::string_view JournalFileName = "TVUPGRAD.JNL";

// Puts back the file an interrupted run left named in the journal, then removes it.
void recoverInterruptedUpgrade();

// Saves the bytes of `fileName` that a rewrite of its first `rewriteLength` bytes
// will overwrite, durably, before the rewrite starts.
void beginRewrite(std::string_view fileName, std::uint64_t rewriteLength);
// Makes the rewrite durable, then empties the journal.
void endRewrite();
// At the regular end: removes the journal file.
void closeJournal();

}  // namespace upgrade
