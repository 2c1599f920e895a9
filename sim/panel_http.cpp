#include "panel_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == '\0') return false;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

HttpResponse plain(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = message + "\n";
  return r;
}

}  // namespace

const std::string* HttpRequest::header(const std::string& name) const {
  for (const auto& h : headers)
    if (h.first == name) return &h.second;
  return nullptr;
}

size_t HttpRequest::headerCount(const std::string& name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
}

bool HttpRequest::param(const std::string& name, std::string* value) const {
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name) {
      *value = eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1));
      return true;
    }
    at = end + 1;
  }
  return false;
}

HeadParse parseRequestHead(const std::string& bytes, HttpRequest* req, size_t* headLength) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return HeadParse::kIncomplete;
  *headLength = end + 4;
  HttpRequest r;
  size_t at = 0;
  bool first = true;
  while (at < end) {
    size_t eol = bytes.find("\r\n", at);
    if (eol == std::string::npos || eol > end) eol = end;
    const std::string line = bytes.substr(at, eol - at);
    at = eol + 2;
    if (line.find('\0') != std::string::npos || line.find('\n') != std::string::npos ||
        line.find('\r') != std::string::npos)
      return HeadParse::kBad;
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos) return HeadParse::kBad;
      r.method = line.substr(0, a);
      r.target = line.substr(a + 1, b - a - 1);
      const std::string version = line.substr(b + 1);
      if (!isToken(r.method) || r.target.empty() || r.target[0] != '/' ||
          (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return HeadParse::kBad;
      const size_t q = r.target.find('?');
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      continue;
    }
    // No folded continuation lines, no blank before the colon.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return HeadParse::kBad;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !isToken(line.substr(0, colon))) return HeadParse::kBad;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), lower);
    r.headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
  }
  if (first) return HeadParse::kBad;
  *req = std::move(r);
  return HeadParse::kOk;
}

std::string serializeResponse(const HttpResponse& res) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  out += "Content-Type: " + res.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  // No page of another site may frame the panel and have its buttons clicked.
  out += "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
  for (const auto& h : res.headers) out += h.first + ": " + h.second + "\r\n";
  out += "\r\n";
  out += res.body;
  return out;
}

PanelHttp::~PanelHttp() { stop(); }

void PanelHttp::route(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back(Route{method, std::regex(pattern), std::move(handler)});
}

HttpResponse PanelHttp::dispatch(HttpRequest& req) const {
  HttpResponse res;
  if (guard_ && !guard_(req, res)) return res;
  std::string allow;
  for (const Route& r : routes_) {
    std::smatch m;
    if (!std::regex_match(req.path, m, r.pattern)) continue;
    if (r.method != req.method) {
      allow += (allow.empty() ? "" : ", ") + r.method;
      continue;
    }
    req.matches.clear();
    for (size_t i = 1; i < m.size(); ++i) req.matches.push_back(m[i].str());
    r.handler(req, res);
    return res;
  }
  if (allow.empty()) return plain(404, "no such page: " + req.path);
  res = plain(405, req.path + " takes " + allow);
  res.headers.emplace_back("Allow", allow);
  return res;
}

bool PanelHttp::start(int port, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  stop_ = false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void PanelHttp::stop() {
  if (thread_.joinable()) {
    stop_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
  }
  for (int* fd : {&wake_[0], &wake_[1], &listenFd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void PanelHttp::loop() {
  struct Conn {
    int fd;
    Clock::time_point since;
    Clock::time_point deadline;
    std::string in;
    std::string out;
    bool answering = false;
  };
  std::list<Conn> conns;
  auto close = [&](std::list<Conn>::iterator it) {
    ::close(it->fd);
    return conns.erase(it);
  };
  auto answer = [&](Conn& c, const HttpResponse& res) {
    c.out = serializeResponse(res);
    c.in.clear();
    c.answering = true;
    c.deadline = Clock::now() + std::chrono::milliseconds(limits_.answerMs);
    ::shutdown(c.fd, SHUT_RD);
  };
  // Looks at what a connection has sent so far; answers a whole or bad request.
  auto take = [&](Conn& c) {
    HttpRequest req;
    size_t head = 0;
    const HeadParse p = parseRequestHead(c.in, &req, &head);
    if (p == HeadParse::kIncomplete) {
      if (c.in.size() > limits_.headBytes) answer(c, plain(431, "the request head is too long"));
      return;
    }
    if (p == HeadParse::kBad || head > limits_.headBytes + 4)
      return answer(c, plain(p == HeadParse::kBad ? 400 : 431, "not a request this panel takes"));
    if (req.header("transfer-encoding") != nullptr)
      return answer(c, plain(501, "a body must come with its Content-Length"));
    size_t length = 0;
    if (const std::string* cl = req.header("content-length")) {
      if (req.headerCount("content-length") != 1 || cl->empty() || cl->size() > 18 ||
          cl->find_first_not_of("0123456789") != std::string::npos)
        return answer(c, plain(400, "bad Content-Length"));
      length = static_cast<size_t>(std::stoull(*cl));
      if (length > limits_.bodyBytes)
        return answer(c, plain(413, "the body is larger than " + std::to_string(limits_.bodyBytes) + " bytes"));
    }
    if (c.in.size() < head + length) return;
    req.body = c.in.substr(head, length);
    answer(c, dispatch(req));
  };

  char buf[4096];
  std::vector<struct pollfd> fds;
  while (!stop_) {
    const auto now = Clock::now();
    int timeout = -1;
    for (const Conn& c : conns) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      const int ms = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60000));
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (const Conn& c : conns) fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (stop_) break;

    size_t i = 2;
    for (auto it = conns.begin(); it != conns.end(); ++i) {
      Conn& c = *it;
      const short ev = fds[i].revents;
      bool gone = false;
      if (c.answering && (ev & (POLLOUT | POLLERR | POLLHUP))) {
        const ssize_t w = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (w > 0) c.out.erase(0, static_cast<size_t>(w));
        gone = c.out.empty() || (w < 0 && errno != EAGAIN && errno != EINTR);
      } else if (!c.answering && (ev & (POLLIN | POLLERR | POLLHUP))) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.in.append(buf, static_cast<size_t>(n));
          take(c);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          gone = true;
        }
      }
      if (!gone && Clock::now() >= c.deadline) {
        // Too slow: a request still coming is told so, an answer not taken is dropped.
        if (!c.answering) {
          const std::string late = serializeResponse(plain(408, "the request took too long"));
          (void)!::send(c.fd, late.data(), late.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        gone = true;
      }
      it = gone ? close(it) : std::next(it);
    }

    if (fds[1].revents & POLLIN) {
      for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (conns.size() >= limits_.connections) {
          // Full: the oldest one still sending its request makes room.
          auto oldest = conns.end();
          for (auto it = conns.begin(); it != conns.end(); ++it)
            if (!it->answering && (oldest == conns.end() || it->since < oldest->since)) oldest = it;
          if (oldest == conns.end()) {
            ::close(fd);
            continue;
          }
          close(oldest);
        }
        const auto t = Clock::now();
        conns.push_back(Conn{fd, t, t + std::chrono::milliseconds(limits_.requestMs), {}, {}, false});
      }
    }
  }
  for (Conn& c : conns) ::close(c.fd);
}

}  // namespace sim
