#include "gateway.h"

#include <httplib.h>

#include <random>

#include "core/result.h"
#include "protocol.h"
#include "records.h"
#include "values.h"

namespace gateway {
namespace {

// The register's query of what became of a closing's id: asked with the
// id (4 bytes); found: command, data digest, flags, document number and
// the recorded answer (result, id, data).
constexpr uint8_t kCmdQueryRequest = frhost::CMD_QUERY_REQUEST;

struct QueryRecord {
  bool found = false;
  uint8_t command = 0;
  Bytes digest;
  bool printed = false;
  uint32_t document = 0;
  uint8_t result = 0;
  uint32_t id = 0;
  Bytes data;
  unsigned held = 0;  // records the register holds (when not found)
};

bool decodeQuery(const frhost::Answer& a, QueryRecord* q) {
  *q = QueryRecord();
  if (a.result == RES_NOT_FOUND) {
    q->held = a.data.empty() ? 0 : static_cast<uint8_t>(a.data[0]);
    return true;
  }
  const Bytes& d = a.data;
  if (a.result != RES_OK || d.size() < 29) return false;
  q->found = true;
  q->command = static_cast<uint8_t>(d[0]);
  q->digest = d.substr(1, 16);
  q->printed = (static_cast<uint8_t>(d[17]) & 1) != 0;
  q->document = coding::loadU32(d, 18);
  q->result = static_cast<uint8_t>(d[22]);
  q->id = coding::loadU32(d, 23);
  const size_t len = coding::loadU16(d, 27);
  if (d.size() != 29 + len) return false;
  q->data = d.substr(29);
  return true;
}

const char* kindOfClosing(uint8_t cmd) {
  switch (cmd) {
    case frhost::CMD_CLOSE_RECEIPT: return "receipt";
    case frhost::CMD_CLOSE_SHIFT_OPENING: return "shift-opening";
    case frhost::CMD_CLOSE_SHIFT_CLOSING: return "shift-closing";
    case frhost::CMD_CLOSE_DEPOSIT: return "deposit";
    case frhost::CMD_CLOSE_PAYOUT: return "payout";
    case frhost::CMD_CLOSE_FISCALIZATION: return "fiscalization";
    case frhost::CMD_CLOSE_ARCHIVE_CLOSING: return "archive-closing";
    default: return "other";
  }
}

uint32_t freshId() {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  uint32_t v = 0;
  while (v == 0) v = static_cast<uint32_t>(gen());
  return v;
}

ApiError gatewayError(int http, int code, const std::string& message) {
  ApiError e;
  e.http = http;
  e.code = code;
  const ResultInfo* info = resultInfo(code);
  e.name = info ? info->name : "RES_NONE";
  e.message = message;
  return e;
}

ApiError noAnswer(const std::string& name, const std::string& what) {
  return gatewayError(503, RES_LINK_FAILURE, "register " + name + " did not answer " + what);
}

bool parseBody(const httplib::Request& req, Json* body, ApiError* error) {
  if (req.body.empty()) {
    *body = Json::object();
    return true;
  }
  *body = Json::parse(req.body, nullptr, false);
  if (body->is_discarded()) {
    *error = badRequest("the body is not JSON");
    return false;
  }
  if (!body->is_object()) {
    *error = badRequest("the body must be a JSON object");
    return false;
  }
  return true;
}

bool parseListen(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  uint64_t p = 0;
  if (host->empty() || !frhost::parseUnsigned(text.substr(colon + 1), 65535, &p)) return false;
  *port = static_cast<int>(p);
  return true;
}

bool parseCount(const std::string& text, uint64_t min, uint64_t max, uint64_t* v) {
  return frhost::parseUnsigned(text, max, v) && *v >= min;
}

}  // namespace

const char* usageText() {
  return "usage: fiscal-gateway --register NAME=DEVICE [--register NAME=tcp:HOST:PORT]...\n"
         "                      [--listen 127.0.0.1:PORT] [--allow-origin ORIGIN]... [--host-name NAME]...\n"
         "                      [--queue N] [--max-body BYTES] [--max-items N] [--timeout SECONDS]\n"
         "\n"
         "Serves the registers over HTTP and JSON (GET /openapi.json describes the API).\n"
         "  --register NAME=DEVICE   a register: a serial line (sim-data/host) or tcp:HOST:PORT\n"
         "  --listen HOST:PORT       where to listen (default 127.0.0.1:8095; port 0 picks a free one)\n"
         "  --allow-origin ORIGIN    a web page origin allowed to call the API (https://shop.example)\n"
         "  --host-name NAME         a further name callers reach the gateway by (Host header)\n"
         "  --queue N                requests waiting per register before 429 (default 32)\n"
         "  --max-body BYTES         largest request body (default 65536)\n"
         "  --max-items N            most items in a receipt (default 100)\n"
         "  --timeout SECONDS        wait for each answer of a register (default 10)\n";
}

bool parseOptions(const std::vector<std::string>& args, Options* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o->help = true;
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = a.compare(0, 2, "--") == 0 ? a + " needs a value" : "unknown argument '" + a + "'";
      return false;
    }
    const std::string& v = args[++i];
    uint64_t n = 0;
    if (a == "--register") {
      LineTarget s;
      if (!parseRegisterOption(v, &s, error)) return false;
      for (const LineTarget& e : o->registers)
        if (e.name == s.name) {
          *error = "register " + s.name + " is given twice";
          return false;
        }
      o->registers.push_back(s);
    } else if (a == "--listen") {
      if (!parseListen(v, &o->listenHost, &o->listenPort)) {
        *error = "--listen takes HOST:PORT: '" + v + "'";
        return false;
      }
    } else if (a == "--allow-origin") {
      if (v.compare(0, 7, "http://") != 0 && v.compare(0, 8, "https://") != 0) {
        *error = "an origin is scheme://host[:port], such as https://shop.example: '" + v + "'";
        return false;
      }
      o->allowOrigins.push_back(v.back() == '/' ? v.substr(0, v.size() - 1) : v);
    } else if (a == "--host-name") {
      o->hostNames.push_back(v);
    } else if (a == "--queue") {
      if (!parseCount(v, 1, 100000, &n)) return *error = "--queue takes 1 to 100000", false;
      o->queueMax = n;
    } else if (a == "--max-body") {
      if (!parseCount(v, 256, 64u << 20, &n)) return *error = "--max-body takes 256 to 67108864", false;
      o->maxBody = n;
    } else if (a == "--max-items") {
      if (!parseCount(v, 1, 10000, &n)) return *error = "--max-items takes 1 to 10000", false;
      o->limits.maxItems = n;
    } else if (a == "--timeout") {
      if (!parseCount(v, 1, 3600, &n)) return *error = "--timeout takes 1 to 3600 seconds", false;
      o->timeoutMs = static_cast<int>(n * 1000);
    } else {
      *error = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o->registers.empty()) {
    *error = "give at least one --register NAME=DEVICE";
    return false;
  }
  return true;
}

Gateway::Gateway(Options options, Say say) : options_(std::move(options)), say_(std::move(say)) {
  for (const LineTarget& s : options_.registers)
    lines_[s.name] = std::make_unique<RegisterLine>(s, options_.queueMax, options_.timeoutMs, say_);
}

Gateway::~Gateway() { stopLines(); }

void Gateway::startLines() {
  for (auto& l : lines_) l.second->start();
}
void Gateway::stopLines() {
  for (auto& l : lines_) l.second->stop();
}

bool Gateway::hostAllowed(const std::string& host) const {
  const std::string port = ":" + std::to_string(port_);
  std::vector<std::string> names = options_.hostNames;
  names.push_back(options_.listenHost.find(':') != std::string::npos ? "[" + options_.listenHost + "]"
                                                                     : options_.listenHost);
  if (options_.listenHost == "127.0.0.1" || options_.listenHost == "::1" || options_.listenHost == "0.0.0.0" ||
      options_.listenHost == "::" || options_.listenHost == "localhost") {
    names.push_back("localhost");
    names.push_back("127.0.0.1");
    names.push_back("[::1]");
  }
  for (const std::string& n : names)
    if (host == n + port || (port_ == 80 && host == n)) return true;
  return false;
}

bool Gateway::ownOrigin(const std::string& origin) const {
  const std::string prefix = "http://";
  return origin.compare(0, prefix.size(), prefix) == 0 && hostAllowed(origin.substr(prefix.size()));
}

bool Gateway::originAllowed(const std::string& origin) const {
  for (const std::string& o : options_.allowOrigins)
    if (o == origin) return true;
  return false;
}

RegisterLine* Gateway::line(const std::string& name) {
  auto it = lines_.find(name);
  return it == lines_.end() ? nullptr : it->second.get();
}

Gateway::Reply Gateway::onLine(const std::string& name, const std::function<Reply(Line&)>& work) {
  RegisterLine* l = line(name);
  if (!l) return Reply{404, errorJson(gatewayError(404, RES_NOT_FOUND, "no register named " + name))};
  Reply reply;
  bool ran = false;
  const RegisterLine::Submit s = l->run([&](Line& line) {
    reply = work(line);
    ran = true;
  });
  if (s == RegisterLine::Submit::kQueueFull)
    return Reply{429, errorJson(gatewayError(429, RES_NONE, "register " + name +
                                                                " has too many requests waiting; try again shortly"))};
  if (s == RegisterLine::Submit::kStopped || !ran)
    return Reply{503, errorJson(gatewayError(503, RES_NONE, "the gateway is stopping"))};
  return reply;
}

Gateway::Reply Gateway::listRegisters() {
  Json list = Json::array();
  for (auto& l : lines_) {
    const RegisterLine::Snapshot s = l.second->snapshot();
    list.push_back({{"name", l.first},
                    {"line", l.second->target().device},
                    {"online", s.online},
                    {"busy", s.busy},
                    {"waiting", s.waiting}});
  }
  return Reply{200, Json{{"registers", list}}};
}

Gateway::Reply Gateway::status(const std::string& name) {
  RegisterLine* l = line(name);
  if (!l) return Reply{404, errorJson(gatewayError(404, RES_NOT_FOUND, "no register named " + name))};
  auto fromSnapshot = [](const RegisterLine::Snapshot& s, bool cached) {
    Json o;
    statusJson(s.statusData, &o);
    o["cached"] = cached;
    const auto t = std::chrono::system_clock::to_time_t(s.statusAt);
    o["readAt"] = isoTime(static_cast<uint32_t>(t));
    return o;
  };
  const RegisterLine::Snapshot before = l->snapshot();
  if (before.busy) {
    // A document is in progress: its line is not touched.
    if (before.hasStatus) return Reply{200, fromSnapshot(before, true)};
    return Reply{503, errorJson(gatewayError(503, RES_NONE, "register " + name +
                                                                " is busy and its status was not read yet"))};
  }
  return onLine(name, [&](Line& line) {
    frhost::Answer a;
    if (line.call(frhost::CMD_READ_STATUS, Bytes(), &a) != frhost::LinkStatus::kOk)
      return Reply{503, errorJson(noAnswer(name, "its status"))};
    if (a.result != RES_OK) return Reply{httpStatusFor(a.result), errorJson(registerError(a.result, ""))};
    return Reply{200, fromSnapshot(l->snapshot(), false)};
  });
}

Gateway::Reply Gateway::makeDocument(Line& line, const DocumentPlan& plan) {
  const std::string& name = line.registerName();
  const bool once = !plan.requestId.empty();
  const uint32_t closeId = once ? requestDigest(plan.requestId) : freshId();
  frhost::Answer a;
  auto fail = [](const ApiError& e) { return Reply{e.http, errorJson(e)}; };
  auto answerOf = [&](uint8_t result, const Bytes& data, bool replayed) {
    if (result != RES_OK) return fail(registerError(result, ""));
    Json o;
    if (!closingJson(data, &o))
      return fail(gatewayError(502, RES_BAD_DATA, "register " + name + " answered a closing that does not read"));
    if (once) o["requestId"] = plan.requestId;
    return Reply{200, o, replayed};
  };
  // What the register recorded for this request id: the answer when it is
  // this very document, a conflict when the id served another.
  auto recorded = [&](bool* known, Reply* reply) {
    *known = false;
    if (line.call(kCmdQueryRequest, [&] {
          Bytes d;
          coding::putU32(d, closeId);
          return d;
        }(), &a) != frhost::LinkStatus::kOk) {
      *known = true;
      *reply = fail(noAnswer(name, "what became of the request"));
      return;
    }
    QueryRecord q;
    if (a.result == RES_UNKNOWN_COMMAND || !decodeQuery(a, &q) || !q.found) return;
    *known = true;
    if (q.command != plan.closeCmd || q.digest != closingDigest(plan.closeData)) {
      *reply = fail(gatewayError(409, RES_ALREADY_SET,
                                 "request id " + plan.requestId + " was used for another document (" +
                                     kindOfClosing(q.command) + " " + std::to_string(q.document) + ")"));
      return;
    }
    *reply = answerOf(q.result, q.data, true);
  };
  auto cancel = [&] {
    frhost::Answer ignored;
    line.call(frhost::CMD_CANCEL_DOCUMENT, Bytes(), &ignored);
  };

  if (once) {
    bool known = false;
    Reply r;
    recorded(&known, &r);
    if (known) return r;
  }
  if (line.call(plan.openCmd, plan.openData, &a) != frhost::LinkStatus::kOk)
    return fail(noAnswer(name, "the opening; nothing was stored"));
  if (a.result == RES_DOCUMENT_OPEN) {
    // Left open by a request that went away (the gateway stopped midway):
    // it is dropped and this document made instead.
    say_(name + ": a document left open is cancelled");
    cancel();
    if (line.call(plan.openCmd, plan.openData, &a) != frhost::LinkStatus::kOk)
      return fail(noAnswer(name, "the opening; nothing was stored"));
  }
  if (a.result != RES_OK) return fail(registerError(a.result, ""));
  for (size_t i = 0; i < plan.items.size(); ++i) {
    if (line.call(frhost::CMD_ADD_ITEM, plan.items[i], &a) != frhost::LinkStatus::kOk)
      return fail(noAnswer(name, "item " + std::to_string(i) + "; nothing was stored"));
    if (a.result != RES_OK) {
      const int result = a.result;
      cancel();
      return fail(registerError(result, "", static_cast<int>(i)));
    }
  }
  frhost::LinkStatus s = line.callWithId(plan.closeCmd, closeId, plan.closeData, &a, options_.printTimeoutMs);
  if (s != frhost::LinkStatus::kOk && once) {
    // The closing's answer was lost: the same closing with the same id is
    // answered from the register's record when it was stored, and carried
    // out when the document is still open.
    s = line.callWithId(plan.closeCmd, closeId, plan.closeData, &a, options_.printTimeoutMs);
    if (s == frhost::LinkStatus::kOk && a.result == RES_NO_DOCUMENT) {
      bool known = false;
      Reply r;
      recorded(&known, &r);
      if (known) return r;
      return fail(gatewayError(503, RES_LINK_FAILURE,
                               "register " + name + " lost the document before it was stored; send the request again"));
    }
  }
  if (s != frhost::LinkStatus::kOk)
    return fail(noAnswer(name, once ? "the closing; send the request again with the same requestId"
                                    : "the closing; the document may be stored: see its status"));
  if (a.result != RES_OK) {
    const int result = a.result;
    cancel();
    return fail(registerError(result, ""));
  }
  Reply r = answerOf(static_cast<uint8_t>(a.result), a.data, false);
  if (r.status == 200)
    say_(name + ": " + plan.kind + " stored as document " + std::to_string(r.body.value("number", 0u)) +
         (once ? " (request " + plan.requestId + ")" : ""));
  return r;
}

Gateway::Reply Gateway::document(const std::string& name, const httplib::Request& req,
                                 const std::function<bool(const Json&, DocumentPlan*, ApiError*)>& plan) {
  Json body;
  ApiError e;
  DocumentPlan p;
  if (!line(name)) return Reply{404, errorJson(gatewayError(404, RES_NOT_FOUND, "no register named " + name))};
  if (!parseBody(req, &body, &e) || !requestIdOf(body, req.get_header_value("Idempotency-Key"), &p.requestId, &e))
    return Reply{e.http, errorJson(e)};
  const std::string id = p.requestId;
  if (!plan(body, &p, &e)) return Reply{e.http, errorJson(e)};
  p.requestId = id;
  return onLine(name, [&](Line& l) { return makeDocument(l, p); });
}

Gateway::Reply Gateway::printed(const std::string& name, const httplib::Request& req, const std::string& what) {
  Json body;
  ApiError e;
  Bytes auth;
  if (!line(name)) return Reply{404, errorJson(gatewayError(404, RES_NOT_FOUND, "no register named " + name))};
  if (!parseBody(req, &body, &e) || !cashierAuth(body, options_.adminPassword, &auth, &e))
    return Reply{e.http, errorJson(e)};
  uint8_t cmd = frhost::CMD_REPORT;
  Bytes data = auth;
  std::string text = what;
  if (what == "x-report") {
    data.push_back('\1');
    text = "X report";
  } else if (what == "copy") {
    auto n = body.find("number");
    if (n == body.end() || !n->is_number_unsigned() || n->get<uint64_t>() == 0 || n->get<uint64_t>() > 0xFFFFFFFFu)
      return Reply{400, errorJson(badRequest("number must be a document number"))};
    cmd = frhost::CMD_COPY_DOCUMENT;
    coding::putU32(data, static_cast<uint32_t>(n->get<uint64_t>()));
    text = "copy of document " + std::to_string(n->get<uint64_t>());
  } else {
    cmd = frhost::CMD_CONTROL_TAPE;
    auto from = body.find("from");
    if (from != body.end() && !from->is_null()) {
      if (!from->is_number_unsigned() || from->get<uint64_t>() > 0xFFFFFFFFu)
        return Reply{400, errorJson(badRequest("from must be a document number"))};
      coding::putU32(data, static_cast<uint32_t>(from->get<uint64_t>()));
    }
    text = "control tape";
  }
  return onLine(name, [&](Line& l) {
    frhost::Answer a;
    if (l.call(cmd, data, &a, options_.printTimeoutMs) != frhost::LinkStatus::kOk)
      return Reply{503, errorJson(noAnswer(name, "the " + text))};
    if (a.result != RES_OK) {
      std::string message;
      if (cmd == frhost::CMD_CONTROL_TAPE && a.data.size() == 4)
        message = "printed whole up to document " + std::to_string(coding::loadU32(a.data, 0)) +
                  "; go on with from = that number + 1";
      return Reply{httpStatusFor(a.result), errorJson(registerError(a.result, message))};
    }
    return Reply{200, Json{{"printed", text}}};
  });
}

Gateway::Reply Gateway::requestState(const std::string& name, const std::string& requestId) {
  std::string id;
  ApiError e;
  if (!requestIdOf(Json{{"requestId", requestId}}, "", &id, &e)) return Reply{e.http, errorJson(e)};
  const uint32_t closeId = requestDigest(id);
  return onLine(name, [&](Line& l) {
    frhost::Answer a;
    Bytes d;
    coding::putU32(d, closeId);
    if (l.call(kCmdQueryRequest, d, &a) != frhost::LinkStatus::kOk)
      return Reply{503, errorJson(noAnswer(name, "what became of the request"))};
    QueryRecord q;
    if (a.result != RES_OK && a.result != RES_NOT_FOUND)
      return Reply{httpStatusFor(a.result), errorJson(registerError(a.result, ""))};
    if (!decodeQuery(a, &q))
      return Reply{502, errorJson(gatewayError(502, RES_BAD_DATA, "register " + name + "'s record does not read"))};
    Json o = {{"requestId", id}, {"found", q.found}};
    if (!q.found) {
      o["recordsHeld"] = q.held;
      return Reply{200, o};
    }
    o["kind"] = kindOfClosing(q.command);
    o["number"] = q.document;
    o["printed"] = q.printed;
    Json answer;
    if (q.result == RES_OK && closingJson(q.data, &answer)) {
      answer["requestId"] = id;
      o["answer"] = answer;
    } else {
      o["answer"] = errorJson(registerError(q.result, ""));
    }
    return Reply{200, o};
  });
}

void Gateway::install(httplib::Server& server, int port) {
  port_ = port;
  auto send = [](httplib::Response& res, const Reply& r) {
    res.status = r.status;
    if (r.replayed) res.set_header("Fiscal-Replayed", "true");
    // Text from headers may be any bytes: what is not UTF-8 is replaced.
    res.set_content(r.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  };
  auto refuse = [send](httplib::Response& res, int http, int code, const std::string& message) {
    send(res, Reply{http, errorJson(gatewayError(http, code, message))});
  };

  server.set_pre_routing_handler([this, refuse](const httplib::Request& req, httplib::Response& res) {
    // A name not ours in Host is a page that had its own name point at
    // this machine (DNS rebinding): refused before anything is done.
    if (!hostAllowed(req.get_header_value("Host"))) {
      refuse(res, 403, RES_NO_RIGHT, "the Host header names no host this gateway serves");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && !ownOrigin(origin)) {
      if (!originAllowed(origin)) {
        refuse(res, 403, RES_NO_RIGHT, "origin " + origin + " is not allowed (fiscal-gateway --allow-origin)");
        return httplib::Server::HandlerResponse::Handled;
      }
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      res.set_header("Access-Control-Expose-Headers", "Fiscal-Replayed");
      if (req.method == "OPTIONS") {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type, Idempotency-Key");
        res.set_header("Access-Control-Max-Age", "600");
        if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
          res.set_header("Access-Control-Allow-Private-Network", "true");
        res.status = 204;
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const size_t maxBody = options_.maxBody;
  server.set_error_handler([send, maxBody](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413)
      send(res, Reply{413, errorJson(gatewayError(
                               413, RES_DATA_TOO_LONG,
                               "the request body is too large: at most " + std::to_string(maxBody) +
                                   " bytes, and 8192 for a body sent as a form (give Content-Type: application/json)"))});
    else if (res.status == 404)
      send(res, Reply{404, errorJson(gatewayError(404, RES_NOT_FOUND, "no such path; GET /openapi.json lists them"))});
    else if (res.status == 400)
      send(res, Reply{400, errorJson(gatewayError(400, RES_BAD_DATA,
                                                  "the request is not well-formed HTTP (a POST needs a body, {} at least)"))});
    else
      send(res, Reply{res.status, errorJson(gatewayError(res.status, RES_BAD_DATA, "the request was refused"))});
  });
  server.set_payload_max_length(options_.maxBody);

  const uint32_t admin = options_.adminPassword;
  const Limits limits = options_.limits;
  server.Get("/openapi.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(openApiText(), "application/json");
  });
  server.Get("/registers", [this, send](const httplib::Request&, httplib::Response& res) { send(res, listRegisters()); });
  server.Get(R"(/registers/([^/]+)/status)", [this, send](const httplib::Request& req, httplib::Response& res) {
    send(res, status(req.matches[1]));
  });
  // The request id is the rest of the path, already decoded (an id may hold '/').
  server.Get(R"(/registers/([^/]+)/requests/(.+))", [this, send](const httplib::Request& req, httplib::Response& res) {
    send(res, requestState(req.matches[1], req.matches[2]));
  });
  server.Post(R"(/registers/([^/]+)/receipts)", [this, send, admin, limits](const httplib::Request& req,
                                                                             httplib::Response& res) {
    send(res, document(req.matches[1], req, [&](const Json& b, DocumentPlan* p, ApiError* e) {
           return receiptPlan(b, admin, limits, p, e);
         }));
  });
  server.Post(R"(/registers/([^/]+)/shift/(open|close))", [this, send, admin](const httplib::Request& req,
                                                                               httplib::Response& res) {
    const bool open = req.matches[2] == "open";
    send(res, document(req.matches[1], req, [&](const Json& b, DocumentPlan* p, ApiError* e) {
           return shiftPlan(b, open, admin, p, e);
         }));
  });
  server.Post(R"(/registers/([^/]+)/(deposits|payouts))", [this, send, admin](const httplib::Request& req,
                                                                               httplib::Response& res) {
    const bool deposit = req.matches[2] == "deposits";
    send(res, document(req.matches[1], req, [&](const Json& b, DocumentPlan* p, ApiError* e) {
           return cashPlan(b, deposit, admin, p, e);
         }));
  });
  server.Post(R"(/registers/([^/]+)/reports/x)", [this, send](const httplib::Request& req, httplib::Response& res) {
    send(res, printed(req.matches[1], req, "x-report"));
  });
  server.Post(R"(/registers/([^/]+)/copies)", [this, send](const httplib::Request& req, httplib::Response& res) {
    send(res, printed(req.matches[1], req, "copy"));
  });
  server.Post(R"(/registers/([^/]+)/control-tape)", [this, send](const httplib::Request& req, httplib::Response& res) {
    send(res, printed(req.matches[1], req, "control-tape"));
  });
}

}  // namespace gateway
