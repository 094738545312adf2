/*
 * Runs the upgrader under runTool, whose result is the exit status.
 */
#include "tool/tool.h"
#include "upgrade/flow.h"

int main() { return console::runTool(upgrade::runUpgrader); }
