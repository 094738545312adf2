#pragma once

#include <string_view>

#include "errors/fatal_error.h"
#include "upgrader/fault_sites.h"

namespace upgrader {

// What was being done: the same errno can mean different things (ENOSPC at an
// open is a full directory; EINVAL in a transfer, a position refused).
enum class DiskOperation { Open, Read, Write, Sync, Remove, Rename, Lock };

// The fatal error that a system error on a data file stands for.
console::ErrorNumber diskErrorNumber(DiskOperation operation, int error);

// Ends the step on `file` with the fatal error of the system error, which it names.
[[noreturn]] void failOn(DiskOperation operation, int error, FaultSite site, std::string_view file);

}  // namespace upgrader
