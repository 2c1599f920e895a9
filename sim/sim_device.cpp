/*
 * Turns the command line into a running simulated device: a directory, a host line, a printer line
 * and the faults to apply. parseArgs fills a SimArgs; SimDevice::setUp then locks the directory,
 * builds the platform, opens the log and the lines, arms the faults and hands the platform over
 * with install. Host traffic passes through the relay's callbacks, which feed the monitor, the
 * recorder, the desk watch and the fault plan. A power cut unwinds nothing: powerCut executes the
 * same program again with the stored command line, and an environment variable tells that start to
 * continue the recording.
 */
#include "sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/sim/sim_platform.h"

#include "printer_emulator.h"
#include "kept_cards.h"
#include "sim_events.h"
#if FISCAL_SIM_PANEL
#include "panel_faults.h"
#include "panel_http.h"
#endif

namespace fs = std::filesystem;

namespace sim {
namespace {

// Digits only: empty text, a sign, a blank or a letter fails. With the range 1..65535, "0" fails
// on min, "70000" on max and "80x" on its letter. *out is written on success alone.
bool parseCount(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');  // at most 19 digits: fits before the range check
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Digits with at most one point: above 0, at most 10000.
bool parseSpeed(const std::string& text, double* out) {
  // A digit must stand on both sides of a point: "62.5" and "0.5" pass, ".5" and "80." do not.
  if (text.empty() || text.size() > 12 || text.front() == '.' || text.back() == '.') return false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
  }
  // The loop has let through only digits and one point, so strtod cannot meet a sign, an exponent,
  // "inf" or "nan" here.
  const double v = std::strtod(text.c_str(), nullptr);
  // "0" and "0.0" fail here, since 0 in SimArgs means that no print speed was asked for.
  if (!(v > 0) || v > 10000) return false;
  *out = v;
  return true;
}

// Set for the start after a power cut.
constexpr const char* kContinuedVariable = "FISCAL_SIM_CONTINUED";

// DIR/host for the signal handler: Ctrl-C and SIGTERM are a power cut, and
// the link of a register that is gone must not lead anywhere.
char gHostLink[4096];

// Runs inside a signal handler, so it keeps to async-signal-safe calls and reads the path from a
// plain array instead of a std::string. With the default action restored, the raised signal ends
// the process, and a parent sees it as killed by that signal.
void cutBySignal(int sig) {
  if (gHostLink[0] != '\0') ::unlink(gHostLink);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// Rewrites the command line in place. With B alone pending, "--root d --fault A --fault B -- -x"
// becomes "--root d --fault B -- -x". Other fault options, such as --cut-after-writes, stay as
// they were given.
void restartWithPendingFaults(std::vector<std::string>* commandLine, const std::vector<std::string>& pending) {
  std::vector<std::string> out;
  size_t i = 0;
  for (; i < commandLine->size(); ++i) {
    const std::string& a = (*commandLine)[i];
    // i stays on "--", so the last loop copies it and the firmware's own arguments unchanged.
    if (a == "--") break;
    if (a == "--fault" && i + 1 < commandLine->size()) {
      ++i;
      continue;
    }
    // A value that merely reads "--fault" (of another option) stays.
    out.push_back(a);
    // A value is copied along with its option, so that one reading "--" or "--fault" is not taken
    // for an option on the next turn. A new option with a value belongs both here and in
    // kValueOptions of parseArgs.
    static const char* const kTakesValue[] = {"--root", "--capacity", "--host-tcp", "--web", "--cut-after-writes",
                                              "--fail-writes-after", "--fail-writes-to", "--record",
                                              "--print-speed", "--line-delay"};
    for (const char* k : kTakesValue) {
      if (a == k && i + 1 < commandLine->size()) out.push_back((*commandLine)[++i]);
    }
  }
  for (const std::string& placement : pending) {
    out.push_back("--fault");
    out.push_back(placement);
  }
  // The pending faults have to stand before "--", because parseArgs passes everything after it to
  // the firmware unread.
  for (; i < commandLine->size(); ++i) out.push_back((*commandLine)[i]);
  *commandLine = std::move(out);
}

// The text is put together on the first call and held in a static string, so the returned pointer
// stays valid after the call.
const char* usage() {
  static const std::string text = std::string("usage: fiscal-sim --root DIR [--capacity BYTES] [--host-tcp PORT] [--web PORT] [--verbose]\n"
         "                  [--cut-after-writes N [--torn]] [--fail-writes-after N[:M]]\n"
         "                  [--fail-writes-to PATH] [--fault PLACEMENT]... [--record FILE]\n"
         "                  [--print-speed MM_PER_S] [--line-delay MS] [-- FIRMWARE-OPTION]\n"
         "       fiscal-sim --reset DIR\n"
         "       fiscal-sim --render FILE | --render-html FILE\n"
         "  --capacity BYTES         the card's size: writes beyond it fail with ENOSPC\n"
         "  --cut-after-writes N     a power cut right after the N-th device-file write\n"
         "  --torn                   ... in the middle of it: only the whole 512-byte sectors\n"
         "                           of the file before the one it ends in reach the file\n"
         "  --fail-writes-after N    writes from the N-th on fail with EIO (a worn card);\n"
         "                           N:M only the M writes N to N+M-1 fail\n"
         "  --fail-writes-to PATH    every write to the fixed device path PATH fails with EIO\n"
         "                           (for example /nv/STORAGE.INT)\n"
         "  --record FILE            every request and answer of the host line, one JSON line\n"
         "                           each with its time (frctl replay FILE sends it again)\n"
         "  --print-speed MM_PER_S   the printer takes the time its paper takes to feed\n"
         "  --line-delay MS          every byte of the host line arrives MS later\n") +
      faultSyntax();
  return text.c_str();
}

// Works on a local SimArgs and moves it to *out at the very end, so a bad command line leaves *out
// as it was. Checks that concern two options come after the loop, which makes their order on the
// line irrelevant. A repeated --root takes the later value, while each --fault adds one.
bool parseArgs(int argc, const char* const* argv, SimArgs* out, std::string* error) {
  SimArgs a;
  bool haveRoot = false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--") {
      for (++i; i < argc; ++i) a.firmwareArgs.emplace_back(argv[i]);
      break;
    }
    if (opt == "--verbose") {
      a.verbose = true;
      continue;
    }
    if (opt == "--torn") {
      a.torn = true;
      continue;
    }
    static const char* const kValueOptions[] = {
        "--root",           "--capacity",       "--host-tcp", "--cut-after-writes",
        "--fail-writes-after", "--fail-writes-to", "--render",  "--render-html",
        "--web",            "--reset",          "--fault",    "--record",
        "--print-speed",    "--line-delay"};
    // The name is checked before the value is looked for, so a mistyped last option is reported as
    // unknown and not as lacking a value.
    bool known = false;
    for (const char* k : kValueOptions) known = known || opt == k;
    if (!known) {
      *error = "unknown option " + opt;
      return false;
    }
    if (i + 1 >= argc) {
      *error = opt + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like: "--root --torn" names a directory
    // "--torn".
    const std::string val = argv[++i];
    int64_t n = 0;
    if (opt == "--root") {
      if (val.empty()) {
        *error = "--root needs a directory";
        return false;
      }
      a.root = val;
      haveRoot = true;
    } else if (opt == "--capacity") {
      if (!parseCount(val, 0, kMax, &a.capacity)) {
        *error = "--capacity takes a number of bytes";
        return false;
      }
    } else if (opt == "--host-tcp" || opt == "--web") {
      if (!parseCount(val, 1, 65535, &n)) {
        *error = opt + " takes a port number 1..65535";
        return false;
      }
      (opt == "--web" ? a.webPort : a.hostTcpPort) = static_cast<int>(n);
    } else if (opt == "--reset") {
      if (val.empty()) {
        *error = "--reset needs a directory";
        return false;
      }
      a.resetDir = val;
    } else if (opt == "--cut-after-writes") {
      if (!parseCount(val, 1, kMax, &a.cutAfterWrites)) {
        *error = opt + " takes a count of 1 or more";
        return false;
      }
    } else if (opt == "--fail-writes-after") {
      // "5:3" gives N = 5 and M = 3, so writes 5, 6 and 7 fail. Without a colon substr takes the
      // whole text and M keeps its 0, which means every write from N on. "5:" is refused, since
      // the empty M is no count.
      const size_t colon = val.find(':');
      if (!parseCount(val.substr(0, colon), 1, kMax, &a.failWritesAfter) ||
          (colon != std::string::npos &&
           !parseCount(val.substr(colon + 1), 1, kMax, &a.failWritesCount))) {
        *error = opt + " takes N or N:M, counts of 1 or more";
        return false;
      }
    } else if (opt == "--fail-writes-to") {
      if (val.empty() || val[0] != '/') {
        *error = opt + " takes a fixed device path such as /nv/STORAGE.INT";
        return false;
      }
      a.failWritesTo = val;
    } else if (opt == "--fault") {
      Fault f;
      // parseFault puts its own reason into *error, so none is added here.
      if (!parseFault(val, &f, error)) return false;
      a.faults.push_back(f);
    } else if (opt == "--record") {
      if (val.empty()) {
        *error = "--record needs a file";
        return false;
      }
      a.recordFile = val;
    } else if (opt == "--print-speed") {
      if (!parseSpeed(val, &a.printSpeed)) {
        *error = "--print-speed takes millimetres a second, above 0 and at most 10000 (such as 80 or 62.5)";
        return false;
      }
    } else if (opt == "--line-delay") {
      if (!parseCount(val, 0, 60000, &n)) {
        *error = "--line-delay takes milliseconds, 0 to 60000";
        return false;
      }
      a.lineDelayMs = static_cast<int>(n);
    } else if (opt == "--render" || opt == "--render-html") {
      // The two options share renderFile, so this also refuses the same option given twice.
      if (!a.renderFile.empty()) {
        *error = "only one of --render and --render-html";
        return false;
      }
      a.renderFile = val;
      a.renderHtml = opt == "--render-html";
    }
  }
  // --torn only changes how the cut write ends, so without a write to cut it has nothing to act
  // on.
  if (a.torn && a.cutAfterWrites == 0) {
    *error = "--torn goes with --cut-after-writes";
    return false;
  }
  if (!a.resetDir.empty()) {
    // The three arguments are the program's name, --reset and DIR; one more of any kind, "--"
    // included, is refused.
    if (haveRoot || !a.renderFile.empty() || argc != 3) {
      *error = "--reset DIR takes no other option";
      return false;
    }
  } else if (!a.renderFile.empty()) {
    if (haveRoot) {
      *error = "--render and --render-html take no --root";
      return false;
    }
  } else if (!haveRoot) {
    *error = "--root DIR is required (or --reset DIR, --render FILE)";
    return false;
  }
  *out = std::move(a);
  return true;
}

SimDevice::SimDevice(SimArgs args) : args_(std::move(args)) {}

// The order matters. The panel's routes and its power-cut callback use other members, so it stops
// first. unlinkHost needs the relay to compare the link with its terminal. The relay must stop
// before the members go, because its callbacks use watch_, which is declared last and therefore
// destroyed first.
SimDevice::~SimDevice() {
#if FISCAL_SIM_PANEL
  if (panel_) panel_->stop();
#endif
  unlinkHost();
  if (relay_) relay_->stop();
}

// Can be called again at no cost: hostLink_ is empty after the first call and the second returns
// at once. gHostLink is emptied too, so a signal that comes later does not remove a link that
// another run has made by then.
void SimDevice::unlinkHost() {
  if (hostLink_.empty()) return;
  lock_.setHostLine("");
  gHostLink[0] = '\0';
  char target[4096];
  // readlink puts no zero at the end, so the target is taken by its length n. A link that leads
  // elsewhere by now belongs to another run and stays.
  const ssize_t n = ::readlink(hostLink_.c_str(), target, sizeof target - 1);
  if (n > 0 && relay_ && std::string(target, static_cast<size_t>(n)) == relay_->hostSlave())
    ::unlink(hostLink_.c_str());
  hostLink_.clear();
}

// The program's name stays the first element, because powerCut passes the list to execv as argv.
// The call has to come before a power cut can happen.
void SimDevice::setCommandLine(int argc, char** argv) { commandLine_.assign(argv, argv + argc); }

// Does not return: execv replaces the whole process, other threads included, or _exit ends it.
void SimDevice::powerCut() {
  // As abrupt as a cut: no destructor runs, buffered writes are lost. The
  // same program starts again in place; only the lock's descriptor stays
  // open, so DIR stays locked throughout. DIR/host goes first: its
  // terminal is freed now and may be another program's by the next start.
  // It starts with the faults still to come; a recording goes on.
  unlinkHost();
  log_.restoreTerminal();
  restartWithPendingFaults(&commandLine_, faults_.pendingPlacements());
  ::setenv(kContinuedVariable, "1", 1);
  // The pointers lead into the strings of commandLine_, which must not change between here and
  // execv. The null at the end is the end mark execv requires.
  std::vector<char*> argv;
  for (std::string& a : commandLine_) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  if (!argv.empty() && argv[0] != nullptr) {
    // Closes everything from 3 up except the lock. With the lock on 7 the ranges are 3 to 6 and 8
    // upwards; with the lock on 3 the first call is skipped and the second begins at 4.
    // Descriptors 0 to 2 go on to the next start. /proc/self/exe finds the program whatever
    // argv[0] or the working directory says.
    const int keep = lock_.fd();
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep < 3 ? 3 : keep + 1), ~0U, 0);
    ::execv("/proc/self/exe", argv.data());
  }
  // Reached when there is no command line to start with or execv failed; either way no destructor
  // runs.
  _exit(137);
}

// An entry ttyS0 already in DIR/dev wins over the emulator. printer_ then stays null, and setUp
// and setUpFaults test for that.
bool SimDevice::setUpPrinter(platform::SimPlatform& sim, std::ostream& err) {
  std::error_code ec;
  const std::string line = sim.root() + "/dev/ttyS0";
  // symlink_status does not follow the link, so a link whose target is gone still counts as a
  // given line.
  if (fs::exists(fs::symlink_status(line, ec))) {
    err << "fiscal-sim: printer line " << line << " (as it is)\n";
    return true;
  }
  printer_ = std::make_unique<PrinterEmulator>(sim.root());
  if (!printer_->ok()) {
    err << "fiscal-sim: cannot start the printer emulator in " << sim.root() << "/printer\n";
    return false;
  }
  sim.setOverride("/dev/ttyS0", printer_->slavePath());
  err << "fiscal-sim: paper " << printer_->tapePath() << " and " << printer_->htmlPath()
      << " (paper state in " << printer_->paperPath() << ")\n";
  return true;
}

// Either uses the line given in DIR/dev or builds the relay; relay_ stays null in the first case.
// The callbacks are all set before start, since traffic can arrive as soon as the relay runs.
bool SimDevice::setUpHost(platform::SimPlatform& sim, std::ostream& err) {
  std::error_code ec;
  const std::string root = sim.root();
  const std::string line = root + "/dev/ttyGS0";
  if (fs::exists(fs::symlink_status(line, ec))) {
    err << "fiscal-sim: host line " << line << " (as it is)\n";
    // TCP is served by the relay, which this branch does not create. The option is reported and
    // the start goes on.
    if (args_.hostTcpPort > 0) {
      err << "fiscal-sim: --host-tcp needs the built-in host line; not served\n";
    }
    return watchGivenLine(line, err);
  }
  relay_ = std::make_unique<HostRelay>();
  // Called on the relay's thread with the raw bytes of one direction. The recorder is given them
  // whether or not --record opened a file.
  relay_->setTap([this](bool fromHost, const char* p, size_t n) {
    if (fromHost) {
      monitor_.fromHost(p, n);
      recorder_.fromHost(p, n);
    } else {
      monitor_.toHost(p, n);
      recorder_.toHost(p, n);
      watch_.poke();  // an answer: a document may have been stored before it
    }
  });
  // Ties the fault plan to the traffic: it learns the code and id of a request, decides whether an
  // answer gets lost, and learns an answer's result.
  relay_->setGate(HostRelay::Gate{[this](uint8_t code, uint32_t id) { faults_.onRequest(code, id); },
                                  [this] { return faults_.answerLost(); },
                                  [this](uint8_t result) { faults_.onAnswer(result); }});
  relay_->setLineDelayMs(args_.lineDelayMs);
  const int tcp = args_.hostTcpPort;
  relay_->setOnBusy([tcp] {
    SimEvents::instance().say("host TCP 127.0.0.1:" + std::to_string(tcp) +
                              ": a second client was turned away (one host at a time)");
  });
  relay_->setOnStranger([tcp](uint8_t first) {
    char hex[8];
    // The first byte is shown in hex because it may be unprintable; a browser's "GET" would show
    // as 0x47.
    std::snprintf(hex, sizeof hex, "0x%02X", first);
    SimEvents::instance().say("host TCP 127.0.0.1:" + std::to_string(tcp) + ": a connection that began with " +
                              hex + ", not a frame (0x04) or a resend request (0x05), was closed");
  });
  std::string why;
  const std::string link = root + "/host";
  if (!relay_->start(link, args_.hostTcpPort, &why)) {
    err << "fiscal-sim: host line: " << why << "\n";
    return false;
  }
  // Set only after start has succeeded, so that unlinkHost does nothing for a line that never came
  // up.
  hostLink_ = link;
  lock_.setHostLine(relay_->hostSlave());
  // Filled before the handlers are installed, as they read it. The extra byte is the closing zero.
  // A path of 4096 bytes or more is not copied, and the handler then leaves the link in place.
  if (link.size() < sizeof gHostLink) std::memcpy(gHostLink, link.c_str(), link.size() + 1);
  ::signal(SIGINT, cutBySignal);
  ::signal(SIGTERM, cutBySignal);
  sim.setOverride("/dev/ttyGS0", relay_->registerSlave());
  err << "fiscal-sim: host port " << link << " (" << relay_->hostSlave() << ")\n";
  if (args_.hostTcpPort > 0) {
    err << "fiscal-sim: host line also on 127.0.0.1:" << args_.hostTcpPort << "\n";
  }
  return true;
}

// Comes after setUpPrinter, because the paper action exists only with an emulator, and before
// install, while setUp still holds the platform.
void SimDevice::setUpFaults(platform::SimPlatform& sim) {
  for (const Fault& f : args_.faults) faults_.add(f);
  if (printer_) printer_->setPrintSpeed(args_.printSpeed);
  platform::SimPlatform* platform = &sim;  // lives as long as the process
  FaultPlan::Actions act;
  act.powerCut = [this] { powerCut(); };
  if (printer_) {
    const std::string paper = printer_->paperPath();
    act.setPaper = [paper](const std::string& state) {
      // The state is written to a second file and renamed over the real one, so a reader finds
      // either the old state or the whole new one. The inner block closes the stream before the
      // rename.
      const std::string tmp = paper + ".tmp";
      {
        std::ofstream out(tmp, std::ios::trunc);
        out << state << "\n";
        if (!out.flush()) return false;
      }
      return std::rename(tmp.c_str(), paper.c_str()) == 0;
    };
  }
  const std::string root = args_.root;
  act.cardOut = [root](std::string* message) { return takeCardOut(root, message); };
  act.failWrites = [platform](int64_t count) { platform->failWritesFromNow(count); };
  faults_.setActions(std::move(act));
  sim.setStoredHook([this](uint32_t) { faults_.onStored(); });
}

// A caller's pseudo-terminal as the host line: when the caller hangs up,
// its terminal's number is free and the kernel may hand it to another
// program, so the register must not open the path again. A descriptor held
// here keeps the number taken until the process ends, which it does at
// once, as at a power cut. Other devices (a serial port) are left alone.
bool SimDevice::watchGivenLine(const std::string& line, std::ostream& err) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling one, O_NONBLOCK keeps the
  // open from waiting for a carrier on a serial port, and O_CLOEXEC closes the descriptor on an
  // exec.
  const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err << "fiscal-sim: host line " << line << ": " << std::strerror(errno) << "\n";
    return false;
  }
  struct stat st;
  // On Linux the major numbers 136 to 143 belong to the slave side of pseudo-terminals. Anything
  // else is closed again and used unwatched, which counts as success.
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) < 136 || major(st.st_rdev) > 143) {
    ::close(fd);
    return true;
  }
  // The thread is detached and outlives this call, so it holds copies of fd and line. Nothing
  // closes fd while it waits.
  std::thread([fd, line] {
    for (;;) {
      // No event is asked for, as poll reports a hang-up or an error regardless. Arriving data
      // does not wake the thread, and the bytes stay for the firmware to read.
      struct pollfd p = {fd, 0, 0};
      if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
    }
    SimEvents::instance().say("host line " + line +
                              ": the caller hung up; the register ends as at a power cut "
                              "(the terminal may be another program's now)");
    _exit(137);
  }).detach();
  return true;
}

bool SimDevice::needsLines() const {
  // Erasing and dumping the device memory touch no line.
  if (args_.firmwareArgs.empty()) return true;
  // Only the first firmware argument decides; "-c" or "-d" further back still counts as a running
  // register.
  const std::string& o = args_.firmwareArgs[0];
  return o != "-c" && o != "-d";
}

// Each step relies on those before it. On false the caller gets a half-built device, and the
// destructor takes down what was started, since it tests the link, the relay and the panel one by
// one.
bool SimDevice::setUp(std::ostream& err) {
  std::error_code ec;
  fs::create_directories(args_.root, ec);
  std::string why;
  // The error of create_directories is not looked at; this test decides. When DIR is no directory
  // the lock is not tried and why stays empty, hence the general message.
  if (!fs::is_directory(args_.root, ec) || !lock_.acquire(args_.root, &why)) {
    err << "fiscal-sim: " << (why.empty() ? "cannot use " + args_.root + " as the device directory" : why)
        << "\n";
    return false;
  }
  // Comes after the lock, so a second start on the same DIR is turned away before it touches a
  // device in use.
  if (!platform::SimPlatform::prepareDevice(args_.root)) {
    err << "fiscal-sim: cannot use " << args_.root << " as the device directory\n";
    return false;
  }
  platform::SimOptions opts;
  opts.root = args_.root;
  opts.capacity = args_.capacity;
  opts.cutAfterWrites = args_.cutAfterWrites;
  opts.torn = args_.torn;
  opts.failWritesAfter = args_.failWritesAfter;
  opts.failWritesCount = args_.failWritesCount;
  opts.failWritesTo = args_.failWritesTo;
  auto sim = std::make_unique<platform::SimPlatform>(opts);
  const std::string root = sim->root();
  // The variable is read before it is removed below. A maintenance run has no host traffic and
  // does not open the file, so an earlier recording is not emptied by it.
  if (!args_.recordFile.empty() && needsLines() &&
      !recorder_.open(args_.recordFile, std::getenv(kContinuedVariable) != nullptr, &why)) {
    err << "fiscal-sim: " << why << "\n";
    return false;
  }
  ::unsetenv(kContinuedVariable);

  if (needsLines()) {
    // The maintenance options print their result; a running register's
    // diagnostics go to the log.
    const std::string logPath = root + "/firmware.log";
    if (!log_.start(logPath, args_.verbose, &why)) {
      err << "fiscal-sim: " << why << "\n";
      return false;
    }
    err << "fiscal-sim: firmware diagnostics in " << logPath
        << (args_.verbose ? " and here" : " (--verbose shows them here too)") << "\n";
    if (!setUpHost(*sim, err) || !setUpPrinter(*sim, err)) return false;
    if (args_.webPort > 0) {
#if FISCAL_SIM_PANEL
      panel_ = std::make_unique<ControlPanel>(root, &monitor_, [this] { powerCut(); });
      if (printer_) {
        panel_->seedPaper(printer_->htmlPath());
        ControlPanel* panel = panel_.get();
        // seedPaper comes before the listener, so the paper of earlier runs is in the panel before
        // new lines are added.
        printer_->setListener([this, panel](const std::vector<PaperLine>& lines) {
          panel->addPaper(lines);
          watch_.poke();
        });
      }
      // Null when the printer line was given in DIR; the fault routes receive it that way.
      PrinterEmulator* printer = printer_.get();
      panel_->setExtraRoutes([this, printer](PanelHttp& srv) { addFaultRoutes(srv, &faults_, printer); });
      if (!panel_->start(args_.webPort, &why)) {
        err << "fiscal-sim: " << why << "\n";
        return false;
      }
      err << "fiscal-sim: control panel http://127.0.0.1:" << args_.webPort << "/\n";
#else
      err << "fiscal-sim: this build has no control panel (--web)\n";
      return false;
#endif
    }
  }
  // The faults this run applies, so that their effects are not taken for faults of the firmware.
  if (args_.cutAfterWrites > 0)
    err << "fiscal-sim: fault: the power is cut " << (args_.torn ? "in the middle of" : "right after")
        << " device-file write " << args_.cutAfterWrites << "\n";
  if (args_.failWritesAfter > 0) {
    err << "fiscal-sim: fault: device-file writes fail from write " << args_.failWritesAfter;
    if (args_.failWritesCount > 0) {
      // The last failing write is N + M - 1: 5 and 3 give 7. The sum is held to the largest
      // int64_t, so a huge M cannot overflow it.
      const int64_t room = std::numeric_limits<int64_t>::max() - args_.failWritesAfter;
      err << " to write " << args_.failWritesAfter + std::min(args_.failWritesCount - 1, room)
          << ", then succeed again\n";
    } else {
      err << " on\n";
    }
  }
  if (!args_.failWritesTo.empty())
    err << "fiscal-sim: fault: every write to " << args_.failWritesTo << " fails\n";
  setUpFaults(*sim);
  for (const Fault& f : args_.faults) err << "fiscal-sim: fault: " << faultSpec(f) << " armed\n";
  if (!args_.recordFile.empty()) err << "fiscal-sim: host line recorded in " << args_.recordFile << "\n";
  if (args_.printSpeed > 0) err << "fiscal-sim: the printer feeds " << args_.printSpeed << " mm a second\n";
  if (args_.lineDelayMs > 0) err << "fiscal-sim: the host line's bytes arrive " << args_.lineDelayMs << " ms late\n";
  err.flush();
  // sim is null from here on. The object itself lives on, so the pointer that setUpFaults took
  // stays good.
  platform::install(std::move(sim));
  if (needsLines()) {
    // With a panel the listener set above already pokes the watch, and a second setListener would
    // put this one in its place.
    if (printer_ && !printer_->hasListener())
      printer_->setListener([this](const std::vector<PaperLine>&) { watch_.poke(); });
    // Every stored document is answered on the relay's line or printed by the emulator.
    watch_.start(printer_ ? printer_->paperPath() : std::string(), relay_ != nullptr || printer_ != nullptr);
  }
  return true;
}

}  // namespace sim
