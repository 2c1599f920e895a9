#include "firmware/firmware.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "firmware/core_worker.h"
#include "platform/platform.h"
#include "serial/host_link.h"
#include "storage/device_memory.h"

namespace {

constexpr const char* kHostLine = "/dev/ttyGS0";

[[noreturn]] void serveHost() {
  HostLink link(kHostLine);
  link.run();
}

}  // namespace

int firmwareMain(int argc, char** argv) {
  const std::string option = argc > 1 && argv[1] != nullptr ? argv[1] : "";

  // Maintenance options: work on the EEPROM and end.
  if (option == "-c") return device_memory::eraseAction(std::cout);
  if (option == "-d") return device_memory::dumpAction(std::cout);

  // Transaction ids the link makes up draw on this generator.
  std::srand(static_cast<unsigned>(platform::now()));

  // "-s": the host link alone on the main thread. No core loop runs, so
  // every forwarded command is refused at once by the queue (answer 8).
  if (option == "-s") serveHost();

  CoreWorker core;
  core.startUp();
  // The loop starts right below; mark it running before the link can
  // forward anything, or its first command would be refused.
  CoreQueue::setConsumerRunning(true);
  std::thread(serveHost).detach();
  core.runLoop();
}
