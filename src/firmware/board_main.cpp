// fiscal-core: the firmware on the board.
#include <memory>

#include "firmware/firmware.h"
#include "platform/device/device_platform.h"

int main(int argc, char** argv) {
  platform::install(std::make_unique<platform::DevicePlatform>());
  return firmwareMain(argc, argv);
}
