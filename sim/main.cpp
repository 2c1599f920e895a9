// fiscal-sim: the firmware on the simulated platform.
#include "core/firmware.h"

int main(int argc, char** argv) { return firmwareMain(argc, argv); }
