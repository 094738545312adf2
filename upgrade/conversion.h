#pragma once

namespace upgrade {

// Converts the release 1.52 data files of the current directory in place.
void runUpgrade();

}  // namespace upgrade
