#include "panel_faults.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fault_plan.h"
#include "panel_http.h"
#include "printer_emulator.h"
#include "sim_events.h"

namespace sim {
namespace {

using json = nlohmann::json;

void reply(HttpResponse& res, bool ok, const std::string& message) {
  if (ok) SimEvents::instance().say("panel: " + message);
  res.json(ok ? 200 : 400, json{{"ok", ok}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

void addFaultRoutes(PanelHttp& srv, FaultPlan* plan, PrinterEmulator* printer) {
  srv.route("GET", "/api/faults", [plan, printer](const HttpRequest&, HttpResponse& res) {
    json list = json::array();
    for (const FaultPlan::Entry& e : plan->entries()) list.push_back({{"placement", e.placement}, {"applied", e.applied}});
    res.body = json{{"faults", list}, {"printSpeed", printer ? printer->printSpeed() : 0.0}}.dump();
  });
  srv.route("POST", "/api/faults", [plan](const HttpRequest& req, HttpResponse& res) {
    std::string placement = req.body;
    if (!placement.empty() && placement[0] == '{') {
      const json j = json::parse(placement, nullptr, false);
      placement = j.is_object() && j.contains("fault") && j["fault"].is_string() ? j["fault"].get<std::string>() : "";
    }
    while (!placement.empty() && (placement.back() == '\n' || placement.back() == '\r' || placement.back() == ' ')) placement.pop_back();
    Fault f;
    std::string error;
    if (!parseFault(placement, &f, &error)) return reply(res, false, error);
    plan->add(f);
    reply(res, true, "fault " + faultSpec(f) + " armed");
  });
  srv.route("POST", "/api/printer/speed", [printer](const HttpRequest& req, HttpResponse& res) {
    if (printer == nullptr) return reply(res, false, "no built-in printer");
    std::string v;
    (void)req.param("mm-per-s", &v);
    char* end = nullptr;
    const double speed = std::strtod(v.c_str(), &end);
    if (v.empty() || end == nullptr || *end != '\0' || !(speed >= 0) || speed > 10000)
      return reply(res, false, "mm-per-s=X is needed: 0 (at once) to 10000 millimetres a second");
    printer->setPrintSpeed(speed);
    reply(res, true, speed > 0 ? "the printer feeds " + v + " mm a second" : "the printer prints at once");
  });
}

}  // namespace sim
