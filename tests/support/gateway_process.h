// fiscal-gateway as a child process on a free loopback port, and an HTTP
// client for it: start with the registers' lines, read the port it says,
// kill it (SIGKILL) and start it again; what it printed is kept.
//
//   GatewayProcess gw;
//   ASSERT_TRUE(gw.start({"--register", "shop=" + sim.hostPath()}));
//   auto r = gw.post("/registers/shop/receipts", body);
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#ifndef FISCAL_GATEWAY_PATH
// execv does not search PATH, so this bare fallback name is looked up in the current directory.
#define FISCAL_GATEWAY_PATH "fiscal-gateway"
#endif

// Owns one child, the read end of its output pipe and the thread that drains it. start() and
// kill() replace these members without a lock, so call them from one thread; mu_ guards output_
// alone.
class GatewayProcess {
 public:
  using Json = nlohmann::json;
  struct Reply {
    int status = 0;  // 0: no answer
    Json body;         // with no answer: {"client-error": "..."}
    httplib::Headers headers;
    std::string header(const std::string& k) const {
      auto it = headers.find(k);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  GatewayProcess() = default;
  ~GatewayProcess() { kill(); }
  // The reader thread holds this, so the object must keep its address.
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  // Starts it listening on 127.0.0.1:0 with the options; true once it said
  // its port.
  bool start(const std::vector<std::string>& options, int timeoutMs = 15000) {
    // The old reader must be joined before reader_ is assigned again, since assigning to a
    // joinable std::thread terminates the program.
    kill();
    {
      std::lock_guard<std::mutex> lock(mu_);
      output_.clear();
    }
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the executed program; the dup2 copies
    // on 1 and 2 do not inherit the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {FISCAL_GATEWAY_PATH, "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    // Points into the strings of args, which must not change until execv. Built before the fork,
    // so the child allocates nothing.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // It ends with the test, even one killed for its time.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(argv[0], argv.data());
      // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
      // the test.
      _exit(127);
    }
    ::close(out[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      return false;
    }
    fd_ = out[0];
    reader_ = std::thread([this] { readOutput(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // On a timeout the child keeps running and its output stays readable until kill(), the next
    // start() or the destructor.
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        const size_t at = output_.find("listening on http://127.0.0.1:");
        if (at != std::string::npos) {
          // The searched text is 30 characters long, so the number starts right after its last
          // colon.
          port_ = std::stoi(output_.substr(at + 30));
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
    // The child's death closes the write end, which ends the reader's blocking read; fd_ is closed
    // only after the join because the reader still uses it. output_ stays readable.
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string output() const {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }

  Reply get(const std::string& path, const httplib::Headers& headers = {}) {
    return toReply(client().Get(path.c_str(), headers));
  }
  Reply post(const std::string& path, const Json& body, const httplib::Headers& headers = {}) {
    return postRaw(path, body.dump(), headers);
  }
  Reply postRaw(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) {
    return toReply(client().Post(path.c_str(), headers, body, "application/json"));
  }
  Reply options(const std::string& path, const httplib::Headers& headers) {
    return toReply(client().Options(path.c_str(), headers));
  }

  // Waits until GET /registers says the line of register name is open.
  bool waitOnline(const std::string& name, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time is checked between requests, so one slow request can overrun it.
    while (std::chrono::steady_clock::now() < end) {
      const Reply r = get("/registers");
      if (r.status == 200)
        for (const Json& reg : r.body["registers"])
          if (reg["name"] == name && reg["online"] == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  // A new client for each request takes the current port_, which can change with a restart.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }
  static Reply toReply(const httplib::Result& res) {
    Reply r;
    if (!res) {
      r.body = Json{{"client-error", httplib::to_string(res.error())}};
      return r;
    }
    r.status = res->status;
    r.headers = res->headers;
    // With exceptions off, a body that is not JSON becomes a discarded value, while status and
    // headers remain usable.
    r.body = Json::parse(res->body, nullptr, false);
    return r;
  }
  void readOutput() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      // Locked only after the blocking read, so output() and start() never wait for the child to
      // print.
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  mutable std::mutex mu_;
  std::string output_;
};
