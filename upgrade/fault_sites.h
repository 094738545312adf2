// Every step of the upgrader that can fail, with the location the fatal error
// report shows for it. The numbers are fixed: a report names the same step in
// every build, so keep them when adding steps.
#pragma once

#include <cstdint>

#include "console/fatal_error.h"

namespace upgrade {

inline constexpr std::uint16_t UpgraderSegment = 0x1A2F;

// clang-format off
enum class FaultSite : std::uint16_t {
    OpenFileNumber = 0x0110,     // fileNumber outside 1 to 255
    OpenAlreadyOpen = 0x0114,    // fileNumber in use
    OpenRecordLength = 0x0118,   // record length outside 1 to 32767
    OpenFile = 0x0120,           // the system refused the open
    OpenBuffer = 0x0128,         // no memory for the record buffer
    SetLayoutNotOpen = 0x0210,
    SetLayoutWidths = 0x0214,    // widths negative or longer than the record
    FieldNotOpen = 0x0310,
    FieldNumber = 0x0314,
    ReadNotOpen = 0x0410,
    ReadRecordNumber = 0x0414,
    ReadTransfer = 0x0420,
    WriteNotOpen = 0x0510,
    WriteRecordNumber = 0x0514,
    WriteTransfer = 0x0520,
    WriteShort = 0x0524,         // fewer bytes written than the record holds
    DecodeInt16 = 0x0610,        // text shorter than 2 bytes
    JournalOpen = 0x0710,
    JournalSync = 0x0714,        // the journal's directory entry made durable
    SaveOriginal = 0x0718,       // reading the bytes a rewrite will overwrite
    JournalWrite = 0x071C,
    DataSync = 0x0720,           // a rewritten file made durable
    JournalClear = 0x0724,
    RecoveryRead = 0x0730,       // reading the journal an interrupted run left
    RecoveryRestore = 0x0734,    // putting its file back
    JournalRemove = 0x0738,
};
// clang-format on

[[noreturn]] inline void fail(console::ErrorNumber number, FaultSite site) {
    console::reportFatalError(number, {UpgraderSegment, static_cast<std::uint16_t>(site)});
}

}  // namespace upgrade
