/*
 * Entry point that ignores its arguments and returns 0 at once.
 */
#include "core/firmware.h"

int firmwareMain(int, char**) { return 0; }
