/*
 * Defines one function that returns zero and touches no state.
 */
#include "CEngines/shim.h"

int cengines_shim(void) { return 0; }
