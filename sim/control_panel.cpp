#include "control_panel.h"

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/cp866.h"
#include "core/status.h"
#include "host_monitor.h"
#include "printer_emulator.h"
#include "records.h"
#include "sim_events.h"
#include "storage/model_data.h"
#include "tape_writer.h"
#include "values.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace sim {

const char* panelPage();  // panel_page.cpp

namespace {

constexpr const char* kCard = "/dev/mmcblk0p1";
constexpr const char* kRemovedCard = "/dev/mmcblk0p1.removed";
// The largest clock step one request takes: ten years.
constexpr int64_t kMaxClockStep = 10LL * 366 * 86400;

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool writeAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!(out.flush())) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

int64_t rtcOffset(const std::string& root) {
  std::ifstream in(root + "/rtc");
  long long off = 0;
  if (in >> off) return off;
  return 0;
}

std::string text866(const std::string& cp866) { return cp866::toUtf8(cp866); }

// Bytes that are not UTF-8 (an erased EEPROM field) must not end the answer.
std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string stepText(int64_t seconds) {
  if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + " d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds) + " s";
}

}  // namespace

ControlPanel::ControlPanel(std::string root, const HostMonitor* monitor, std::function<void()> powerCut)
    : root_(std::move(root)), monitor_(monitor), powerCut_(std::move(powerCut)) {
  boot_ = std::to_string(::getpid()) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

ControlPanel::~ControlPanel() { stop(); }

void ControlPanel::addHtml(std::string html) {
  lines_.push_back(Line{next_++, std::move(html)});
  while (lines_.size() > kKeptLines) lines_.pop_front();
}

void ControlPanel::addPaper(const std::vector<PaperLine>& lines) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const PaperLine& l : lines) addHtml(htmlLine(l));
}

void ControlPanel::seedPaper(const std::string& tapeHtmlPath) {
  std::ifstream in(tapeHtmlPath, std::ios::binary);
  std::string line;
  std::lock_guard<std::mutex> lock(mu_);
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "<div ") == 0) addHtml(line + "\n");
  }
}

std::string ControlPanel::paperJson(uint64_t after) const {
  json out;
  json lines = json::array();
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t oldest = lines_.empty() ? next_ : lines_.front().seq;
  // A reader from before the oldest kept line (or from another start)
  // gets all that is kept and starts over.
  out["reset"] = after + 1 < oldest || after >= next_;
  const uint64_t from = out["reset"].get<bool>() ? 0 : after;
  for (const Line& l : lines_)
    if (l.seq > from) lines.push_back(l.html);
  out["boot"] = boot_;
  out["next"] = next_ - 1;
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
    reg["registrationNumber"] = text866(rd->registrationNumber());
    reg["inn"] = text866(rd->inn());
    reg["user"] = text866(rd->userName());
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

  const int64_t offset = rtcOffset(root_);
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
  if (state != "ok" && state != "near-end" && state != "out" && state != "off") {
    *message = "paper state '" + state + "' is none of ok, near-end, out, off";
    return false;
  }
  std::error_code ec;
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
  const std::string removed = root_ + kRemovedCard;
  std::error_code ec;
  if (in) {
    if (fs::is_directory(card, ec)) {
      *message = "the card is in already";
      return true;
    }
    if (fs::is_directory(removed, ec)) {
      fs::rename(removed, card, ec);
      *message = "card put back in (the register mounts a card when it starts: power cut and restart)";
    } else {
      fs::create_directories(card, ec);
      *message = "a new, empty card put in (the register mounts a card when it starts: power cut and restart)";
    }
  } else {
    if (!fs::is_directory(card, ec)) {
      *message = "there is no card in the register";
      return true;
    }
    fs::remove_all(removed, ec);
    fs::rename(card, removed, ec);
    *message = "card taken out (kept as " + removed + ")";
  }
  if (ec) *message = "cannot move the card: " + ec.message();
  return !ec;
}

bool ControlPanel::moveClock(int64_t seconds, std::string* message) {
  if (seconds <= 0 || seconds > kMaxClockStep) {
    *message = "the clock moves forward by 1 second to 10 years";
    return false;
  }
  const int64_t offset = rtcOffset(root_) + seconds;
  if (!writeAtomically(root_ + "/rtc", std::to_string(offset) + "\n")) {
    *message = "cannot write " + root_ + "/rtc";
    return false;
  }
  *message = "clock moved forward " + stepText(seconds) + " (now " +
             frhost::formatLocalTime(static_cast<uint32_t>(std::time(nullptr) + offset)) + ")";
  return true;
}

bool ControlPanel::start(int port, std::string* error) {
  server_ = std::make_unique<httplib::Server>();
  httplib::Server& srv = *server_;
  srv.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(panelPage(), "text/html; charset=utf-8");
  });
  srv.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(stateJson(), "application/json");
  });
  srv.Get("/api/paper", [this](const httplib::Request& req, httplib::Response& res) {
    uint64_t after = 0;
    if (req.has_param("after") && !frhost::parseUnsigned(req.get_param_value("after"), UINT64_MAX, &after)) {
      res.status = 400;
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(paperJson(after), "application/json");
  });
  // say false: the change is said where it shows (the paper state by the desk watch).
  auto reply = [](httplib::Response& res, bool ok, const std::string& message, bool say = true) {
    if (ok && say) SimEvents::instance().say("panel: " + message);
    res.status = ok ? 200 : 400;
    res.set_content(dumpJson(json{{"ok", ok}, {"message", message}}), "application/json");
  };
  srv.Post(R"(/api/paper/([a-z-]+))", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::string m;
    const bool ok = setPaper(req.matches[1], &m);
    reply(res, ok, m, false);
  });
  srv.Post(R"(/api/card/(in|out))", [this, reply](const httplib::Request& req, httplib::Response& res) {
    std::string m;
    const bool ok = setCard(req.matches[1] == "in", &m);
    reply(res, ok, m);
  });
  srv.Post("/api/clock/forward", [this, reply](const httplib::Request& req, httplib::Response& res) {
    uint64_t seconds = 0;
    std::string m = "seconds=N is needed";
    bool ok = req.has_param("seconds") &&
              frhost::parseUnsigned(req.get_param_value("seconds"), kMaxClockStep, &seconds);
    if (ok) ok = moveClock(static_cast<int64_t>(seconds), &m);
    reply(res, ok, m);
  });
  srv.Post("/api/power-cut", [this, reply](const httplib::Request&, httplib::Response& res) {
    if (!powerCut_) return reply(res, false, "this fiscal-sim cannot cut its power");
    reply(res, true, "power cut; the register starts again");
    // The answer goes out first; then the process ends where it stands.
    std::thread([cut = powerCut_] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cut();
    }).detach();
  });
  if (extraRoutes_) extraRoutes_(srv);
  if (!srv.bind_to_port("127.0.0.1", port)) {
    *error = "cannot serve the panel on 127.0.0.1:" + std::to_string(port) +
             " (in use? choose another port: --web PORT, or make run WEB=PORT)";
    server_.reset();
    return false;
  }
  thread_ = std::thread([&srv] { srv.listen_after_bind(); });
  return true;
}

void ControlPanel::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace sim
