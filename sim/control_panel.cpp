#include "control_panel.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/cp866.h"
#include "core/status.h"
#include "host_monitor.h"
#include "kept_cards.h"
#include "panel_http.h"
#include "platform/sim/sim_platform.h"
#include "printer_emulator.h"
#include "records.h"
#include "sim_events.h"
#include "storage/model_data.h"
#include "tape_writer.h"
#include "values.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sim {

std::string panelPage(const std::string& token);  // panel_page.cpp

namespace {

constexpr const char* kCard = "/dev/mmcblk0p1";
std::string untilNul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string randomToken() {
  unsigned char b[16] = {};
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t.push_back(kHex[c >> 4]);
    t.push_back(kHex[c & 15]);
  }
  return t;
}

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

bool ownHost(const std::string& host, int port) {
  std::string h = host;
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}
// The largest clock step one request takes: ten years.
constexpr int64_t kMaxClockStep = 10LL * 366 * 86400;

// A missing file reads as empty text, which stateJson takes as paper "ok". Trailing line ends and
// spaces are dropped so the content compares equal to a plain word.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Writes a neighbouring temporary file and renames it over the target, so a reader finds either
// the old text or the new one, never half of it. The inner block closes the stream before the
// rename.
bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    // The flush brings out write errors such as a full disk while the target is still untouched.
    if (!(out.flush())) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string text866(const std::string& cp866) { return cp866::toUtf8(cp866); }

// Bytes that are not UTF-8 (an erased EEPROM field) must not end the answer.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Uses the largest unit that divides evenly: 172800 is "2 d", 7200 is "2 h", but 5400 stays "5400
// s".
std::string stepText(int64_t seconds) {
  if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + " d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds) + " s";
}

}  // namespace

std::string panelRefusal(const HttpRequest& req, int port, const std::string& token) {
  const std::string* host = req.header("host");
  if (host == nullptr || req.headerCount("host") != 1 || !ownHost(*host, port))
    return "this panel answers only Host 127.0.0.1:" + std::to_string(port) + " or localhost:" +
           std::to_string(port);
  if (req.method == "GET") return "";
  const std::string* origin = req.header("origin");
  const std::string* given = req.header("x-panel-token");
  if (origin != nullptr && req.headerCount("origin") == 1 && origin->compare(0, 7, "http://") == 0 &&
      ownHost(origin->substr(7), port))
    return "";
  if (given != nullptr && !token.empty() && sameText(*given, token)) return "";
  return "a change needs the Origin of this panel's page or its token (X-Panel-Token)";
}

int64_t maxClockOffset(int64_t now) { return static_cast<int64_t>(UINT32_MAX) - now; }

ControlPanel::ControlPanel(std::string root, const HostMonitor* monitor, std::function<void()> powerCut)
    : root_(std::move(root)), monitor_(monitor), powerCut_(std::move(powerCut)) {
  boot_ = std::to_string(::getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  token_ = randomToken();
}

ControlPanel::~ControlPanel() { stop(); }

// The caller must hold mu_. Each line takes the next sequence number, and dropping old lines from
// the front doesn't renumber the rest, so the kept numbers stay consecutive.
void ControlPanel::addHtml(std::string html) {
  lines_.push_back(Line{next_++, std::move(html)});
  while (lines_.size() > kKeptLines) lines_.pop_front();
}

void ControlPanel::addPaper(const std::vector<PaperLine>& lines) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const PaperLine& l : lines) addHtml(htmlLine(l));
}

// Refills the paper from an earlier tape file, taking only lines that begin with a div and
// skipping the rest of the page. A file that can't be opened adds nothing. Call it before new
// paper arrives if the order is to be kept, since lines are numbered as they come in.
void ControlPanel::seedPaper(const std::string& tapeHtmlPath) {
  std::ifstream in(tapeHtmlPath, std::ios::binary);
  std::string line;
  std::lock_guard<std::mutex> lock(mu_);
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "<div ") == 0) addHtml(line + "\n");
  }
}

std::string ControlPanel::paperJson(uint64_t after) const {
  std::vector<std::string> lines;
  bool reset = false;
  uint64_t next = 0;
  {
    // Only the copy under the lock: the printer's thread adds to it.
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t oldest = lines_.empty() ? next_ : lines_.front().seq;
    // A reader from before the oldest kept line (or from another start)
    // gets all that is kept and starts over.
    reset = after + 1 < oldest || after >= next_;
    const uint64_t from = reset ? 0 : after;
    for (const Line& l : lines_)
      if (l.seq > from) lines.push_back(l.html);
    next = next_ - 1;
  }
  json out;
  out["reset"] = reset;
  out["boot"] = boot_;
  out["next"] = next;
  out["lines"] = std::move(lines);
  return dumpJson(out);
}

std::string ControlPanel::stateJson() const {
  const FrStatus::StatusStruct s = FrStatus::status();
  const FrStatus::CycleStatus c = FrStatus::cycle();
  const uint16_t flags = s.flags();
  json j;
  j["boot"] = boot_;

  json reg;
  const std::shared_ptr<const ModelData> model = currentModelData();
  const std::string factory = model && model->isValid() ? model->factoryNumber() : "";
  reg["model"] = model ? text866(model->modelName()) : "";
  reg["factoryNumber"] = factory;
  reg["factoryNumberSet"] = model && model->isValid() && !factory.empty();
  reg["registered"] = (flags & FrStatus::kFlagFiscalized) != 0;
  reg["registrations"] = s.registrationCount();
  const std::shared_ptr<const RegData> rd = currentRegData();
  if (rd && (flags & FrStatus::kFlagFiscalized)) {
    // A full field carries a terminating zero that is no part of the text.
    reg["registrationNumber"] = text866(untilNul(rd->registrationNumber()));
    reg["inn"] = text866(untilNul(rd->inn()));
    reg["user"] = text866(untilNul(rd->userName()));
  }
  j["register"] = reg;

  json shift;
  shift["open"] = (flags & FrStatus::kFlagShiftOpen) != 0;
  shift["number"] = s.shiftNumber();
  shift["receipts"] = s.shiftReceipts();
  if (c.openTime() != 0) shift["opened"] = frhost::formatLocalTime(c.openTime());
  j["shift"] = shift;

  json doc;
  doc["number"] = s.lastDocNumber();
  doc["time"] = s.lastDocTime() ? frhost::formatLocalTime(s.lastDocTime()) : "";
  doc["open"] = frhost::documentTypeName(s.openDocumentKind());
  j["lastDocument"] = doc;

  j["drawer"] = frhost::formatUnsignedMoney(c.cashInDrawer());
  j["freeRecords"] = s.freeRecords();

  json names = json::array();
  for (const frhost::FlagName& f : frhost::statusFlagNames()) {
    if (flags & f.bit) names.push_back({{"name", f.name}, {"meaning", f.meaning}});
  }
  j["flags"] = names;

  json printer;
  const std::string paper = readSmallFile(root_ + "/printer/paper");
  printer["paper"] = paper.empty() ? "ok" : paper;
  printer["paperValid"] = paper.empty() || paper == "ok" || paper == "near-end" || paper == "out" || paper == "off";
  printer["noAnswer"] = (flags & FrStatus::kFlagPrinterNoAnswer) != 0;
  printer["paperLow"] = (flags & FrStatus::kFlagPaperLow) != 0;
  printer["paperOut"] = (flags & FrStatus::kFlagPaperOut) != 0;
  j["printer"] = printer;

  std::error_code ec;
  json card;
  card["present"] = fs::is_directory(root_ + kCard, ec);
  card["mounted"] = (flags & FrStatus::kFlagMedium) != 0;
  j["card"] = card;

  const int64_t offset = platform::SimPlatform::readRtcOffset(root_);
  json clock;
  clock["offset"] = offset;
  clock["time"] = frhost::formatLocalTime(static_cast<uint32_t>(std::time(nullptr) + offset));
  j["clock"] = clock;

  json host = json::array();
  if (monitor_ != nullptr) {
    for (const HostMonitor::Exchange& x : monitor_->latest()) {
      json e;
      e["command"] = commandName(x.command);
      e["code"] = x.command;
      e["time"] = frhost::formatLocalTime(static_cast<uint32_t>(x.time));
      if (x.answered) {
        const ResultInfo* info = resultInfo(x.result);
        e["result"] = x.result;
        e["name"] = info ? info->name : "";
        e["meaning"] = info ? info->meaning : "";
      }
      host.push_back(e);
    }
  }
  j["host"] = host;

  json events = json::array();
  for (const SimEvents::Event& e : SimEvents::instance().since(0)) {
    events.push_back({{"time", frhost::formatLocalTime(static_cast<uint32_t>(e.time))}, {"text", e.text}});
  }
  j["events"] = events;
  return dumpJson(j);
}

bool ControlPanel::setPaper(const std::string& state, std::string* message) {
  // Checked before anything is written, since the route lets through any word of small letters and
  // hyphens.
  if (state != "ok" && state != "near-end" && state != "out" && state != "off") {
    *message = "paper state '" + state + "' is none of ok, near-end, out, off";
    return false;
  }
  std::error_code ec;
  // Its error isn't looked at here: without the directory the write below fails and is reported.
  fs::create_directories(root_ + "/printer", ec);
  if (!writeAtomically(root_ + "/printer/paper", state + "\n")) {
    *message = "cannot write " + root_ + "/printer/paper";
    return false;
  }
  *message = state == "off" ? "printer switched off" : "printer paper: " + state;
  return true;
}

bool ControlPanel::setCard(bool in, std::string* message) {
  const std::string card = root_ + kCard;
  std::error_code ec;
  if (!in) {
    if (!fs::is_directory(card, ec)) {
      *message = "there is no card in the register";
      return true;
    }
    return takeCardOut(root_, message);
  }
  if (fs::is_directory(card, ec)) {
    *message = "the card is in already";
    return true;
  }
  const int kept = newestKeptCard(root_);
  if (kept > 0) {
    fs::rename(keptCardPath(root_, kept), card, ec);
    *message = "card put back in (the register mounts a card when it starts: power cut and restart)";
  } else {
    fs::create_directories(card, ec);
    *message = "a new, empty card put in (the register mounts a card when it starts: power cut and restart)";
  }
  if (ec) *message = "cannot move the card: " + ec.message();
  return !ec;
}

bool ControlPanel::moveClock(int64_t seconds, std::string* message) {
  if (seconds <= 0 || seconds > kMaxClockStep) {
    *message = "the clock moves forward by 1 second to 10 years";
    return false;
  }
  int64_t offset = 0;
  bool beyond = false;
  const int64_t now = std::time(nullptr);
  const bool ok = platform::SimPlatform::changeRtcOffset(root_, [&](int64_t current, int64_t* next) {
    // Documents store their time in 32 bits: the clock stays within them.
    beyond = current > maxClockOffset(now) - seconds;
    if (beyond) return false;
    offset = *next = current + seconds;
    return true;
  });
  if (beyond) {
    *message = "the clock cannot pass " + frhost::formatLocalTime(UINT32_MAX) +
               ", the last time a document can store";
    return false;
  }
  if (!ok) {
    *message = "cannot write " + root_ + "/rtc";
    return false;
  }
  *message = "clock moved forward " + stepText(seconds) + " (now " +
             frhost::formatLocalTime(static_cast<uint32_t>(now + offset)) + ")";
  return true;
}

bool ControlPanel::start(int port, std::string* error) {
  port_ = port;
  server_ = std::make_unique<PanelHttp>();
  PanelHttp& srv = *server_;
  srv.setGuard([this](const HttpRequest& req, HttpResponse& res) {
    const std::string why = panelRefusal(req, port_, token_);
    if (why.empty()) return true;
    res.json(403, dumpJson(json{{"ok", false}, {"message", why}}));
    return false;
  });
  srv.route("GET", "/", [this](const HttpRequest&, HttpResponse& res) {
    res.contentType = "text/html; charset=utf-8";
    res.body = panelPage(token_);
  });
  srv.route("GET", "/api/state", [this](const HttpRequest&, HttpResponse& res) { res.body = stateJson(); });
  srv.route("GET", "/api/paper", [this](const HttpRequest& req, HttpResponse& res) {
    uint64_t after = 0;
    std::string text;
    if (req.param("after", &text) && !frhost::parseUnsigned(text, UINT64_MAX, &after)) {
      res.json(400, dumpJson(json{{"ok", false}, {"message", "after=N takes a line number"}}));
      return;
    }
    res.body = paperJson(after);
  });
  // say false: the change is said where it shows (the paper state by the desk watch).
  auto reply = [](HttpResponse& res, bool ok, const std::string& message, bool say = true) {
    if (ok && say) SimEvents::instance().say("panel: " + message);
    res.json(ok ? 200 : 400, dumpJson(json{{"ok", ok}, {"message", message}}));
  };
  srv.route("POST", R"(/api/paper/([a-z-]+))", [this, reply](const HttpRequest& req, HttpResponse& res) {
    std::string m;
    const bool ok = setPaper(req.matches[0], &m);
    reply(res, ok, m, false);
  });
  srv.route("POST", R"(/api/card/(in|out))", [this, reply](const HttpRequest& req, HttpResponse& res) {
    std::string m;
    const bool ok = setCard(req.matches[0] == "in", &m);
    reply(res, ok, m);
  });
  srv.route("POST", "/api/clock/forward", [this, reply](const HttpRequest& req, HttpResponse& res) {
    std::string text;
    std::string m = "seconds=N is needed, N a decimal number";
    // Decimal digits only (no 0x...).
    bool ok = req.param("seconds", &text) && !text.empty() && text.size() <= 12 &&
              text.find_first_not_of("0123456789") == std::string::npos;
    if (ok) ok = moveClock(std::stoll(text), &m);
    reply(res, ok, m);
  });
  srv.route("POST", "/api/power-cut", [this, reply](const HttpRequest&, HttpResponse& res) {
    if (!powerCut_) return reply(res, false, "this fiscal-sim cannot cut its power");
    reply(res, true, "power cut; the register starts again");
    // The answer goes out first; then the process ends where it stands.
    std::thread([cut = powerCut_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cut();
    }).detach();
  });
  if (extraRoutes_) extraRoutes_(srv);
  std::string why;
  if (!srv.start(port, &why)) {
    *error = "cannot serve the panel on 127.0.0.1:" + std::to_string(port) +
             " (in use? choose another port: --web PORT, or make run WEB=PORT): " + why;
    server_.reset();
    return false;
  }
  return true;
}

void ControlPanel::stop() {
  if (server_) server_->stop();
  server_.reset();
}

}  // namespace sim
