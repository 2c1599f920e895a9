// fiscal-gateway: the registers' lines served over HTTP and JSON.
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway.h"

#ifndef FISCAL_ADMIN_PASSWORD
#error "FISCAL_ADMIN_PASSWORD must be defined by the build"
#endif

namespace {

// Requests served at once; the others wait for a thread (each register
// carries out its requests one at a time anyway).
constexpr size_t kServerThreads = 64;

std::mutex sayMu;
void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(sayMu);
  std::cout << "fiscal-gateway: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  gateway::Options options;
  options.adminPassword = FISCAL_ADMIN_PASSWORD;
  std::string error;
  if (!gateway::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    if (options.help) {
      std::cout << gateway::usageText();
      return 0;
    }
    std::cerr << "fiscal-gateway: " << error << "\n" << gateway::usageText();
    return 2;
  }

  // SIGINT and SIGTERM end the server from a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // An answer goes out as its headers and then its body: without this the
  // body waits for the caller's delayed acknowledgement of the headers on a
  // kept-alive connection (some 40 ms a request).
  server.set_tcp_nodelay(true);
  int port = options.listenPort;
  if (port == 0) {
    port = server.bind_to_any_port(options.listenHost);
  } else if (!server.bind_to_port(options.listenHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "fiscal-gateway: cannot listen on " << options.listenHost << ":" << options.listenPort << "\n";
    return 1;
  }
  gateway::Gateway gw(options, say);
  gw.install(server, port);
  const std::string host = options.listenHost.find(':') != std::string::npos ? "[" + options.listenHost + "]"
                                                                              : options.listenHost;
  say("listening on http://" + host + ":" + std::to_string(port) + "/ (API: /openapi.json)");
  if (options.listenHost != "127.0.0.1" && options.listenHost != "::1" && options.listenHost != "localhost")
    say("note: " + options.listenHost + " may be reachable from other machines");
  for (const gateway::LineTarget& s : options.registers) say("register " + s.name + " on " + s.device);
  for (const std::string& o : options.allowOrigins) say("pages of " + o + " may call the API");
  gw.startLines();

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
  });
  server.listen_after_bind();
  // The server may also have ended on its own: wake the stopper.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  gw.stopLines();
  say("stopped");
  return 0;
}
