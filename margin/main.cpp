#include "margin/flow.h"

int main() { margin::runLpindent(); }
