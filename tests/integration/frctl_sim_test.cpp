// frctl against fiscal-sim itself, over the pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "frctl_support.h"
#include "support/sim_process.h"

namespace {

// A loopback port that was free a moment ago.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(FrctlOnSim, NewDeviceAnswersVersionAndRefusesWithoutModelData) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  sim.closeHost();
  const std::vector<std::string> line = {"--port", sim.hostPath(), "--timeout", "10"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), line.begin(), line.end());
    return runFrctl(args);
  };
  ToolRun r = with({"version"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "firmware 0.0.7\n");
  // The last answer again, byte for byte.
  r = with({"resend"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("data: 00 00 07 (3 bytes)"), std::string::npos) << r.out;
  // No factory number on a new device: the status query answers 13.
  r = with({"status"});
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("RES_NO_MODEL_DATA"), std::string::npos) << r.err;
  // Code 23 is no command.
  r = with({"--json", "raw", "23"});
  EXPECT_EQ(r.exit, 1) << r.err;
  EXPECT_NE(r.out.find("\"result\":10,\"name\":\"RES_UNKNOWN_COMMAND\""), std::string::npos) << r.out;
}

TEST(FrctlOnSim, HostLineOverTcp) {
  SimProcess sim;
  int port = freePort();
  ASSERT_TRUE(sim.start({"--host-tcp", std::to_string(port)}));
  sim.closeHost();
  ToolRun r;
  // The listening socket may come up just after the serial line.
  for (int i = 0; i < 50; ++i) {
    r = runFrctl({"--tcp", std::to_string(port), "--timeout", "5", "version"});
    if (r.exit == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "firmware 0.0.7\n");
}

}  // namespace
