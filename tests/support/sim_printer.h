// The built-in printer on a SimFixture's device directory, wired as
// fiscal-sim wires it: "/dev/ttyS0" maps to the emulator's line.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "printer_emulator.h"

class SimPrinter {
 public:
  SimPrinter(platform::SimPlatform& sim, const std::string& dir) : emu_(dir) {
    sim.setOverride("/dev/ttyS0", emu_.slavePath());
  }

  bool ok() const { return emu_.ok(); }
  sim::PrinterEmulator& emulator() { return emu_; }
  // "ok", "near-end", "out" or "off".
  void setPaper(const std::string& state) { std::ofstream(emu_.paperPath()) << state << "\n"; }
  // Every line printed so far; complete once a print job's paper query was answered.
  std::vector<sim::PaperLine> lines() const { return emu_.lines(); }
  std::vector<std::string> texts() const { return sim::texts(emu_.lines()); }

 private:
  sim::PrinterEmulator emu_;
};
