// Process entry of the firmware, shared by fiscal-core and fiscal-sim.
// The platform must be installed before it is called.
#pragma once

int firmwareMain(int argc, char** argv);
