#include "upgrade/flow.h"

int main() { upgrade::runUpgrader(); }
