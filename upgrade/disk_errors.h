#pragma once

#include "tool/fatal_error.h"

namespace upgrade {

// What was being done: the same errno can mean different things (ENOSPC at an
// open is a full directory; EINVAL in a transfer, a position refused).
enum class DiskOperation { Open, Read, Write, Sync, Remove, Lock };

// The fatal error that a system error on a data file stands for.
console::ErrorNumber diskErrorNumber(DiskOperation operation, int error);

}  // namespace upgrade
