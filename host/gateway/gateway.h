// fiscal-gateway's HTTP API over the registers' lines: the routes, the
// checks a server on a shared machine needs (Host header, origins, sizes),
// and each request carried out on its register's line. The gateway keeps
// no state of its own: what a request id became lives in the register.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "documents.h"
#include "register_line.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace gateway {

struct Options {
  std::vector<LineTarget> registers;
  std::string listenHost = "127.0.0.1";
  int listenPort = 8095;
  std::vector<std::string> allowOrigins;  // "https://shop.example"
  std::vector<std::string> hostNames;     // further names the Host header may carry
  size_t queueMax = 32;
  size_t maxBody = 64 * 1024;
  Limits limits;
  int timeoutMs = 10000;        // an answer of the register
  int printTimeoutMs = 300000;  // reports, copies, the control tape
  uint32_t adminPassword = 0;
  bool help = false;
};

// The command line; false with the reason (or with help set for --help).
bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error);
const char* usageText();

class Gateway {
 public:
  using Say = std::function<void(const std::string&)>;
  Gateway(Options options, Say say);
  ~Gateway();

  // The routes and checks on server; port is the one it listens on.
  void install(httplib::Server& server, int port);
  void startLines();
  void stopLines();

 private:
  struct Reply {
    int status = 200;
    Json body;
    bool replayed = false;
  };

  bool hostAllowed(const std::string& host) const;
  bool ownOrigin(const std::string& origin) const;
  bool originAllowed(const std::string& origin) const;

  RegisterLine* line(const std::string& name);
  // Runs work on the register's line; 429, 404 or 503 replies when it cannot.
  Reply onLine(const std::string& name, const std::function<Reply(Line&)>& work);

  Reply listRegisters();
  Reply status(const std::string& name);
  Reply document(const std::string& name, const httplib::Request& req,
                 const std::function<bool(const Json&, DocumentPlan*, ApiError*)>& plan);
  Reply printed(const std::string& name, const httplib::Request& req, const std::string& what);
  Reply requestState(const std::string& name, const std::string& requestId);

  Reply makeDocument(Line& line, const DocumentPlan& plan);

  Options options_;
  Say say_;
  int port_ = 0;
  std::map<std::string, std::unique_ptr<RegisterLine>> lines_;
};

// The OpenAPI document served at /openapi.json (docs/gateway.openapi.json).
const char* openApiText();

}  // namespace gateway
