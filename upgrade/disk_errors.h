#pragma once

#include "tool/fatal_error.h"

namespace upgrade {

enum class DiskOperation { Open, Read, Write };

// The fatal error that a system error on a data file stands for.
console::ErrorNumber diskErrorNumber(DiskOperation operation, int error);

}  // namespace upgrade
