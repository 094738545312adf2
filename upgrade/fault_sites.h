// Every step of the upgrader that can fail, with the location the fatal error
// report shows for it. The numbers are fixed: a report names the same step in
// every build, so keep them when adding steps.
#pragma once

#include <cstdint>

#include "tool/fatal_error.h"

namespace upgrade {

inline constexpr std::uint16_t UpgraderSegment = 0x1A2F;

// clang-format off
enum class FaultSite : std::uint16_t {
    OpenFile = 0x0120,           // the system refused the open
    OutOfMemory = 0x0128,        // no memory for what a step needed
    ReadTransfer = 0x0420,
    WriteTransfer = 0x0520,
    WriteShort = 0x0524,         // fewer bytes written than the record holds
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

inline console::FatalError fatalError(console::ErrorNumber number, FaultSite site) {
    return {number, {UpgraderSegment, static_cast<std::uint16_t>(site)}};
}

// Ends the step: the error unwinds to the upgrader's flow, which reports it.
[[noreturn]] inline void fail(console::ErrorNumber number, FaultSite site) {
    throw fatalError(number, site);
}

}  // namespace upgrade
