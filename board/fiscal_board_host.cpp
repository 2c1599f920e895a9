// fiscal-board-host: the host's side of the emulated board.
//
//   fiscal-board-host --root DIR [--host-tcp PORT] -- QEMU-COMMAND...
//
// Holds DIR's lock (one runner per DIR, a running fiscal-sim included),
// serves the board's printer UART with fiscal-sim's printer emulator
// (DIR/printer/) and its host UART with fiscal-sim's host relay (DIR/host,
// and 127.0.0.1:PORT), then runs the emulator with @HOST@ and @PRINTER@ in
// its arguments replaced by the two lines for the board. The emulator's
// monitor (QMP) is its standard input and output: the clock the board sets
// in its RTC is kept as DIR/rtc (seconds ahead of the host's clock), so it
// outlives a power cut as a battery-backed RTC does. SIGTERM, SIGINT or
// SIGHUP is a power cut: the emulator is killed at once.
#include <fcntl.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dir_lock.h"
#include "host_relay.h"
#include "printer_emulator.h"

namespace {

const char kUsage[] = "usage: fiscal-board-host --root DIR [--host-tcp PORT] -- QEMU-COMMAND...\n";

long long readOffset(const std::string& path) {
  std::ifstream in(path);
  long long v = 0;
  if (in >> v) return v;
  return 0;
}

void writeOffset(const std::string& path, long long v) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << v << "\n";
    if (!out) return;
  }
  std::rename(tmp.c_str(), path.c_str());
}

// Reads the emulator's QMP lines; each RTC_CHANGE moves DIR/rtc by its
// offset (taken against the clock the emulator started with).
void watchMonitor(int fd, std::string rtcPath, long long startOffset) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      const std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line.find("\"RTC_CHANGE\"") == std::string::npos) continue;
      const size_t at = line.find("\"offset\":");
      if (at == std::string::npos) continue;
      const long long offset = std::strtoll(line.c_str() + at + 9, nullptr, 10);
      writeOffset(rtcPath, startOffset + offset);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  int tcp = 0;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--host-tcp" && i + 1 < argc) {
      tcp = std::atoi(argv[++i]);
      if (tcp <= 0 || tcp > 65535) {
        std::cerr << "fiscal-board-host: bad port " << argv[i] << "\n" << kUsage;
        return 2;
      }
    } else if (a == "--") {
      for (++i; i < argc; ++i) command.emplace_back(argv[i]);
    } else {
      std::cerr << "fiscal-board-host: unknown argument " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (root.empty() || command.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  // The signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  sim::DirLock lock;
  std::string why;
  if (!lock.acquire(root, &why)) {
    std::cerr << "fiscal-board-host: " << why << "\n";
    return 1;
  }
  sim::PrinterEmulator printer(root);
  if (!printer.ok()) {
    std::cerr << "fiscal-board-host: cannot start the printer emulator in " << root << "/printer\n";
    return 1;
  }
  sim::HostRelay relay;
  if (!relay.start(root + "/host", tcp, &why)) {
    std::cerr << "fiscal-board-host: host line: " << why << "\n";
    return 1;
  }
  // Host programs trust DIR/host only while the lock names its terminal.
  lock.setHostLine(relay.hostSlave());

  for (std::string& a : command) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"@HOST@", relay.registerSlave()},
          std::pair<std::string, std::string>{"@PRINTER@", printer.slavePath()}}) {
      for (size_t at; (at = a.find(key)) != std::string::npos;) a.replace(at, key.size(), value);
    }
  }

  const std::string rtcPath = root + "/rtc";
  const long long startOffset = readOffset(rtcPath);
  int toQemu[2], fromQemu[2];
  if (::pipe2(toQemu, O_CLOEXEC) != 0 || ::pipe2(fromQemu, O_CLOEXEC) != 0) {
    std::cerr << "fiscal-board-host: pipe: " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::string qemuLog = root + "/qemu.log";
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    std::cerr << "fiscal-board-host: fork: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (child == 0) {
    // The emulator dies with this process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Its own process group: a Ctrl-C on the terminal reaches this process
    // only, which cuts the power, and never the emulator's orderly exit.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::dup2(toQemu[0], 0);
    ::dup2(fromQemu[1], 1);
    const int log = ::open(qemuLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log >= 0) ::dup2(log, 2);
    std::vector<char*> args;
    for (std::string& a : command) args.push_back(&a[0]);
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(toQemu[0]);
  ::close(fromQemu[1]);
  const char hello[] = "{\"execute\":\"qmp_capabilities\"}\n";
  if (::write(toQemu[1], hello, sizeof hello - 1) < 0) {
    // The emulator already ended; its status is taken below.
  }
  std::thread monitor(watchMonitor, fromQemu[0], rtcPath, startOffset);
  monitor.detach();
  std::cerr << "fiscal-board-host: host port " << root << "/host, paper " << printer.tapePath()
            << ", board console " << root << "/firmware.log\n";
  if (tcp > 0) std::cerr << "fiscal-board-host: host line also on 127.0.0.1:" << tcp << "\n";

  for (;;) {
    int sig = 0;
    if (sigwait(&stopSignals, &sig) != 0) continue;
    if (sig == SIGCHLD) {
      int status = 0;
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done != child) continue;
      std::cerr << "fiscal-board-host: the emulator ended ("
                << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status)))
                << "), see " << qemuLog << "\n";
      relay.stop();
      return 1;
    }
    // A power cut: nothing more reaches the board's disks.
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    relay.stop();
    std::cerr << "fiscal-board-host: power cut\n";
    return 0;
  }
}
