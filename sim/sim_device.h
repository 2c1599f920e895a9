// fiscal-sim's own part: its command line and the simulated device around
// the firmware (DIR, the host line, the printer line).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#if FISCAL_SIM_PANEL
#include "control_panel.h"
#endif
#include "dir_lock.h"
#include "desk_watch.h"
#include "fault_plan.h"
#include "firmware_log.h"
#include "host_monitor.h"
#include "host_relay.h"
#include "kept_cards.h"
#include "platform/sim/sim_platform.h"
#include "printer_emulator.h"
#include "recorder.h"

namespace sim {

struct SimArgs {
  std::string root;              // --root DIR
  int64_t capacity = -1;         // --capacity BYTES; -1: the file system's free space
  int hostTcpPort = 0;           // --host-tcp PORT; 0: none
  int webPort = 0;               // --web PORT; 0: no panel
  bool verbose = false;          // --verbose: diagnostics on standard output too
  std::string resetDir;          // --reset DIR
  int64_t cutAfterWrites = 0;    // --cut-after-writes N; 0: never
  bool torn = false;             // --torn
  int64_t failWritesAfter = 0;   // --fail-writes-after N[:M]; 0: never
  int64_t failWritesCount = 0;   // M; 0: every write from N on
  std::string failWritesTo;      // --fail-writes-to PATH
  std::vector<Fault> faults;     // --fault PLACEMENT...
  std::string recordFile;        // --record FILE
  double printSpeed = 0;         // --print-speed MM_PER_S; 0: at once
  int lineDelayMs = 0;           // --line-delay MS
  std::string renderFile;        // --render FILE / --render-html FILE
  bool renderHtml = false;
  std::vector<std::string> firmwareArgs;  // after --
};

// The command line for the start after a power cut: its --fault options
// replaced by the pending ones.
void restartWithPendingFaults(std::vector<std::string>* commandLine, const std::vector<std::string>& pending);

// Parses argv; false with the reason in *error for a bad command line.
bool parseArgs(int argc, const char* const* argv, SimArgs* out, std::string* error);
const char* usage();

// The simulated device of one run. Lives as long as the firmware runs.
class SimDevice {
 public:
  explicit SimDevice(SimArgs args);
  ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // The command line to start again with after a power cut from the panel.
  void setCommandLine(int argc, char** argv);

  // Locks DIR, prepares it, sends the firmware's diagnostics to
  // DIR/firmware.log, sets up the host and printer lines and the panel and
  // installs the simulated platform. Its own messages go to err. False when
  // DIR is in use or DIR or a line cannot be set up.
  bool setUp(std::ostream& err);

 private:
  bool needsLines() const;
  bool setUpPrinter(platform::SimPlatform& sim, std::ostream& err);
  bool setUpHost(platform::SimPlatform& sim, std::ostream& err);
  bool watchGivenLine(const std::string& line, std::ostream& err);
  // Takes DIR/host away while it still leads to this run's line.
  void unlinkHost();
  [[noreturn]] void powerCut();
  void setUpFaults(platform::SimPlatform& sim);

  SimArgs args_;
  std::vector<std::string> commandLine_;
  DirLock lock_;
  std::string hostLink_;  // DIR/host while this run links it
  FirmwareLog log_;
  HostMonitor monitor_;
  FaultPlan faults_;
  Recorder recorder_;
  std::unique_ptr<HostRelay> relay_;
  std::unique_ptr<PrinterEmulator> printer_;
#if FISCAL_SIM_PANEL
  std::unique_ptr<ControlPanel> panel_;
#endif
  DeskWatch watch_;
};

}  // namespace sim
