/*
 * Hands the whole session to runTool and exits with its result.
 */
#include "margin/flow.h"
#include "tool/tool.h"

int main() { return console::runTool(margin::runLpindent); }
