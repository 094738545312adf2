#include "upgrade/conversion.h"

namespace upgrade {

void runUpgrade() {}

}  // namespace upgrade
