// A plain HTTP/1.1 client over a loopback socket for the panel's tests: the
// request is sent byte for byte as the test writes it (foreign Host and
// Origin headers, bodies of any claimed length), and the answer is read
// until the server closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace httptest {

struct Reply {
  int status = -1;  // -1: no answer (refused, closed, or no status line in time)
  std::string head;
  std::string body;
};

inline int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what fd sends until it closes or timeoutMs pass.
inline std::string readToClose(int fd, int timeoutMs) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

inline Reply parseReply(const std::string& raw) {
  Reply r;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.c_str() + 9);
  r.head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  return r;
}

// Sends raw as it is and reads the answer.
inline Reply roundTrip(int port, const std::string& raw, int timeoutMs = 15000) {
  const int fd = connectLoopback(port);
  if (fd < 0) return Reply();
  size_t sent = 0;
  while (sent < raw.size()) {
    const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  const Reply r = parseReply(readToClose(fd, timeoutMs));
  ::close(fd);
  return r;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request with Host 127.0.0.1:port unless headers name a Host of their
// own ("Host" with an empty value: none at all).
inline std::string request(const std::string& method, const std::string& target, int port,
                           const Headers& headers = {}, const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& h : headers) {
    if (h.first == "Host") {
      host = true;
      if (h.second.empty()) continue;
    }
    r += h.first + ": " + h.second + "\r\n";
  }
  if (!host) r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

inline Reply get(int port, const std::string& target, const Headers& headers = {}) {
  return roundTrip(port, request("GET", target, port, headers));
}
inline Reply post(int port, const std::string& target, const Headers& headers = {}, const std::string& body = "") {
  return roundTrip(port, request("POST", target, port, headers, body));
}
// The panel's own page's Origin.
inline Headers sameOrigin(int port) { return {{"Origin", "http://127.0.0.1:" + std::to_string(port)}}; }

}  // namespace httptest
