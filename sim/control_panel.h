// fiscal-sim's control panel: a page on 127.0.0.1:PORT with the paper as
// it prints, the register's state and the controls a tester wants (paper
// state, card out and in, power cut with restart, clock forward).
//
//   GET  /                 the page
//   GET  /api/state        the register's state as JSON
//   GET  /api/paper?after=N  printed lines after sequence number N
//   POST /api/paper/STATE  ok | near-end | out | off (DIR/printer/paper)
//   POST /api/card/out, /api/card/in
//   POST /api/clock/forward?seconds=N
//   POST /api/power-cut    ends the firmware at once and starts it again
//
// Only for this machine's own pages and scripts: a request whose Host is not
// 127.0.0.1:PORT or localhost:PORT is refused (a foreign name that resolves
// here), and so is a POST that has neither a same-origin Origin nor the
// page's per-run token in X-Panel-Token (a page of another site). GET
// changes nothing. The state is read in-process from the status record and
// the device data under their own locks; nothing is sent to the register.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "escpos.h"

namespace sim {

class HostMonitor;
class PanelHttp;
struct HttpRequest;

// Why the panel on port refuses req, or empty when it serves it.
std::string panelRefusal(const HttpRequest& req, int port, const std::string& token);
// The largest clock offset that keeps the clock at machine time now within
// what a document stores (32-bit seconds).
int64_t maxClockOffset(int64_t now);

class ControlPanel {
 public:
  // Lines kept for the page (older paper is in the tape files).
  static constexpr size_t kKeptLines = 2000;

  // root: DIR. monitor may be null. powerCut ends the process (it does not return).
  ControlPanel(std::string root, const HostMonitor* monitor, std::function<void()> powerCut);
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Serves on 127.0.0.1:port on a thread of its own; false with *error when
  // the port cannot be had. The page carries token() for its requests.
  bool start(int port, std::string* error);
  void stop();

  // Printed lines (from the printer emulator's thread).
  void addPaper(const std::vector<PaperLine>& lines);
  // Takes the lines of the current tape.html page, so that the page shows
  // the latest paper after a restart too.
  void seedPaper(const std::string& tapeHtmlPath);

  // More routes of the panel's owner (faults, the printer's pace); set
  // before start.
  void setExtraRoutes(std::function<void(PanelHttp&)> add) { extraRoutes_ = std::move(add); }

  const std::string& token() const { return token_; }
  std::string stateJson() const;
  std::string paperJson(uint64_t after) const;

  // The controls; false with the reason in *message for a bad request.
  bool setPaper(const std::string& state, std::string* message);
  bool setCard(bool in, std::string* message);
  bool moveClock(int64_t seconds, std::string* message);

 private:
  struct Line {
    uint64_t seq;
    std::string html;
  };
  void addHtml(std::string html);

  std::string root_;
  const HostMonitor* monitor_;
  std::function<void()> powerCut_;
  std::string boot_;  // changes with every start: the page then starts over
  std::string token_;  // this run's, for the page's state-changing requests
  int port_ = 0;
  mutable std::mutex mu_;  // guards lines_ and next_
  std::deque<Line> lines_;
  uint64_t next_ = 1;
  std::function<void(PanelHttp&)> extraRoutes_;
  std::unique_ptr<PanelHttp> server_;
};

}  // namespace sim
