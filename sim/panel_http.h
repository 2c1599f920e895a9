// The control panel's HTTP server on 127.0.0.1: one thread blocked in
// poll(2), one request per connection (each answer closes it), and bounds
// on everything a client controls: the connections at once (a newcomer
// replaces the oldest one still sending its request), the head's size, the
// body's size and the time from the connection to the whole request and
// from the request to the answer's last byte. Handlers run on the server's
// thread, one at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // the target before '?'
  std::string query;   // after '?'
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::string body;
  std::vector<std::string> matches;  // the route pattern's groups

  // The value of the first header of that lower-case name, or null.
  const std::string* header(const std::string& name) const;
  size_t headerCount(const std::string& name) const;
  // A query parameter, percent-decoded; false when absent.
  bool param(const std::string& name, std::string* value) const;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  void json(int code, std::string text) {
    status = code;
    contentType = "application/json";
    body = std::move(text);
  }
};

// The head (request line and header fields) at the start of bytes.
enum class HeadParse { kIncomplete, kBad, kOk };
// *headLength: the bytes of the head with its blank line.
HeadParse parseRequestHead(const std::string& bytes, HttpRequest* req, size_t* headLength);
// The whole answer with its status line and headers (it closes the connection).
std::string serializeResponse(const HttpResponse& res);

class PanelHttp {
 public:
  struct Limits {
    size_t connections = 16;
    size_t headBytes = 8 * 1024;
    size_t bodyBytes = 16 * 1024;
    int requestMs = 5000;  // from the connection to the last byte of its request
    int answerMs = 5000;   // to send the answer
  };
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Runs before the routes; false: res is the answer.
  using Guard = std::function<bool(const HttpRequest&, HttpResponse&)>;

  PanelHttp() = default;
  explicit PanelHttp(Limits limits) : limits_(limits) {}
  ~PanelHttp();
  PanelHttp(const PanelHttp&) = delete;
  PanelHttp& operator=(const PanelHttp&) = delete;

  // pattern: a regular expression the whole path must match. Set up before start.
  void route(const std::string& method, const std::string& pattern, Handler handler);
  void setGuard(Guard guard) { guard_ = std::move(guard); }

  // Listens on 127.0.0.1:port and serves on a thread of its own; false with
  // *error when the port cannot be had.
  bool start(int port, std::string* error);
  void stop();

  // The answer to one whole request (guard, route, or 404/405).
  HttpResponse dispatch(HttpRequest& req) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void loop();

  Limits limits_;
  std::vector<Route> routes_;
  Guard guard_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim
