// Every step of the upgrader that can fail, with the location the fatal error
// report shows for it. The numbers are fixed: a report names the same step in
// every build, so keep them when adding steps. 0x0718, 0x0724 and 0x0814 named
// steps of earlier builds that are gone: they are not given again.
#pragma once

#include <cstdint>

#include "errors/fatal_error.h"

namespace upgrader {

inline constexpr std::uint16_t UpgraderSegment = 0x1A2F;

// clang-format off
enum class FaultSite : std::uint16_t {
    OpenFile = 0x0120,           // the system refused the open, or the file is missing
    SurveyFile = 0x0124,         // looking at a data file before anything is written
    OutOfMemory = 0x0128,        // no memory for what a step needed
    NotARegularFile = 0x0130,    // a FIFO, device, directory or dangling link in a data file's name
    LeadsOutside = 0x0134,       // in a directory others can write: a link out, or a second name
    SameFile = 0x0138,           // two names of the run lead to one file
    ForeignJournal = 0x013C,     // in a directory others can write: a journal of another user
    ForeignTotals = 0x0140,      // in a directory others can write: a TVTOTCLR.DAT of another user
    ReadTransfer = 0x0420,
    WriteTransfer = 0x0520,
    WriteShort = 0x0524,         // fewer bytes written than the record holds
    CutFile = 0x0528,            // reverting: a file cut to its release 1.52 records
    JournalOpen = 0x0710,        // creating the journal
    JournalSync = 0x0714,        // the journal, or its directory entry, made durable
    JournalWrite = 0x071C,       // saving the bytes a rewrite overwrites in the journal
    DataSync = 0x0720,           // the rewritten files made durable
    NoRoom = 0x0728,             // the disk cannot take the run's growth and its smallest batch
    RecoveryRead = 0x0730,       // reading the journal an interrupted run left
    RecoveryRestore = 0x0734,    // putting its files back
    JournalRemove = 0x0738,
    SourceRemove = 0x073C,       // reverting: TVTOTCLR.DAT removed once the rest is done
    LockHeld = 0x0810,           // another upgrader works on this directory
    JournalMismatch = 0x0818,    // a file the journal would put back is not as it left it
    JournalRefused = 0x081C,     // a journal no run of this tool writes
    CutShortNoJournal = 0x0820,   // an entry file part rewritten, and no journal with its old bytes
    UnclearLayout = 0x0824,      // an entry file whose bytes tell neither release
    PastTheTotal = 0x0828,       // no TVTOTCLR.DAT, and entries past TVTOTDAT.DAT's total
    RevertPartly = 0x082C,       // reverting: release 1.52 files beside converted ones
    RevertField7 = 0x0830,       // reverting: a field 7 that release 1.52's 4 bytes cannot hold
    RevertNoSource = 0x0834,     // reverting: no whole TVTOTCLR.DAT with the converted files' total
    RevertTotals = 0x0838,       // reverting: release 1.52 files, and a TVTOTCLR.DAT of other totals
    ChangedSinceAsked = 0x083C,  // the files to write are not those the user confirmed
    Backup = 0x0840,             // --backup: the copy made before the run's first write
};
// clang-format on

// The failure of a step on `subject` (a file's name), `reason` saying why.
inline console::FatalError fatalError(console::ErrorNumber number, FaultSite site,
                                      std::string_view subject = {}, std::string_view reason = {}) {
    return {number,
            {UpgraderSegment, static_cast<std::uint16_t>(site)},
            std::string(subject),
            std::string(reason)};
}

// Ends the step: the error unwinds to the upgrader's flow, which reports it.
[[noreturn]] inline void fail(console::ErrorNumber number, FaultSite site,
                              std::string_view subject = {}, std::string_view reason = {}) {
    throw fatalError(number, site, subject, reason);
}

}  // namespace upgrader
