// fiscal-sim: the firmware on the simulated platform.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "dir_lock.h"
#include "firmware/firmware.h"
#include "printer_emulator.h"
#include "sim_device.h"

int main(int argc, char** argv) {
  // Diagnostics reach a pipe line by line, as on the board's console.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A host that goes away while it is written to must not end the register.
  std::signal(SIGPIPE, SIG_IGN);

  sim::SimArgs args;
  std::string error;
  if (!sim::parseArgs(argc, argv, &args, &error)) {
    std::cerr << "fiscal-sim: " << error << "\n" << sim::usage();
    return 2;
  }
  if (!args.renderFile.empty()) {
    return sim::renderCapture(args.renderFile, args.renderHtml, std::cout);
  }
  if (!args.resetDir.empty()) {
    std::string message;
    const int status = sim::resetDevice(args.resetDir, &message);
    std::cerr << "fiscal-sim: " << message << "\n";
    return status;
  }

  sim::SimDevice device(args);
  device.setCommandLine(argc, argv);
  if (!device.setUp(std::cerr)) return 1;

  std::vector<char*> fw;
  fw.push_back(argv[0]);
  for (std::string& a : args.firmwareArgs) fw.push_back(&a[0]);
  fw.push_back(nullptr);
  return firmwareMain(static_cast<int>(fw.size() - 1), fw.data());
}
