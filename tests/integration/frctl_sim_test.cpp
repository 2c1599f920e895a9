// frctl against fiscal-sim itself, over the pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "frctl_support.h"
#include "support/loopback_port.h"
#include "support/sim_process.h"

namespace {

// A loopback port that was free a moment ago.
int freePort() {
  sockaddr_in a{};
  freeLoopbackPort(&a);
  // freeLoopbackPort leaves the port in network byte order, while the callers pass a plain number
  // to --host-tcp and --tcp.
  return ntohs(a.sin_port);
}

TEST(FrctlOnSim, NewDeviceAnswersVersionAndRefusesWithoutModelData) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  // The test's own host end is closed first, because two readers on one terminal would take bytes
  // of each other's answers.
  sim.closeHost();
  const std::vector<std::string> line = {"--port", sim.hostPath(), "--timeout", "10"};
  // The line options go in front of the subcommand; args is a copy, so the caller's list stays as
  // it was.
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
  // These three bytes are the data of the version answer, 0.0.7. Each frctl call is a new process,
  // so the answer comes from the register's own memory of it, and no other command may be put
  // between version and resend.
  EXPECT_NE(r.out.find("data: 00 00 07 (3 bytes)"), std::string::npos) << r.out;
  // No factory number on a new device: the status says so and what comes next.
  r = with({"status"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("factory number not set"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frctl set-serial"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firmware            0.0.7"), std::string::npos) << r.out;
  // Code 23 is no command.
  r = with({"--json", "raw", "23"});
  // Exit 1 means here that the register answered with a refusal; a line that gives frctl no use of
  // the register ends in 3, as in the test of the second TCP host.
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
    // Up to 50 tries with 100 ms between them give the socket about 5 s of pauses to appear. r
    // keeps the last try, so the checks after the loop report that one's error text.
    r = runFrctl({"--tcp", std::to_string(port), "--timeout", "5", "version"});
    if (r.exit == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "firmware 0.0.7\n");
}

TEST(FrctlOnSim, SecondTcpHostIsToldTheLineIsInUse) {
  SimProcess sim;
  const int port = freePort();
  ASSERT_TRUE(sim.start({"--host-tcp", std::to_string(port)}));
  // The first host: connected and answered once, then holding the line.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int first = -1;
  for (int i = 0; i < 50 && first < 0; ++i) {
    // Every try takes a new socket, since one whose connect failed can't be relied on for another.
    // Setting first back to -1 keeps the loop going and lets the check after it notice that no try
    // succeeded.
    first = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(first);
      first = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_GE(first, 0);
  const std::string ping = SimProcess::requestFrame(0x33, 1, "");
  ASSERT_EQ(send(first, ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
  char buf[64];
  // A connect can succeed while the connection still waits in the listen queue. Only an answer
  // proves that the register has taken this host on, so without this read the second host might
  // not find the line in use.
  ASSERT_GT(recv(first, buf, sizeof buf, 0), 0);

  ToolRun r = runFrctl({"--tcp", std::to_string(port), "--timeout", "5", "version"});
  EXPECT_EQ(r.exit, 3);
  EXPECT_NE(r.err.find("the register's TCP line is in use by another host"), std::string::npos) << r.err;
  // The first connection has to stay open until frctl has finished, or the line would be free
  // again.
  close(first);
}

TEST(FrctlOnSim, RefusalsNameTheirCause) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  sim.closeHost();
  auto frctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.hostPath(), "--timeout", "10"});
    return runFrctl(args);
  };
  // The order matters: the factory number comes before fiscalizing, and the shift is opened last,
  // so that the refusals below come from the payment and the paper and not from a missing set-up
  // step.
  ASSERT_EQ(frctl({"set-serial", "0000054321"}).exit, 0);
  ASSERT_EQ(frctl({"fiscalize", "--inn", "7707083893", "--reg-number", "0000000001054321", "--user", "U",
                   "--place", "P", "--address", "A", "--tax", "1:included:20.00:VAT"})
                .exit,
            0);
  ASSERT_EQ(frctl({"open-shift"}).exit, 0);
  const std::vector<std::string> sale = {"receipt", "sale", "--item", "name=A,price=12.34,qty=1,tax=1"};
  // Each call appends to a fresh copy of the sale, so options of one attempt don't leak into the
  // next.
  auto saleWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = sale;
    args.insert(args.end(), extra.begin(), extra.end());
    return frctl(args);
  };

  // One item at 12.34 makes the total 12.34, so a card payment of 100.00 is too much. Cash may
  // exceed the total: the retry test pays 100.00 for 90.00.
  ToolRun r = saleWith({"--card", "100.00"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("the card payment 100.00 is above the receipt's total 12.34"), std::string::npos) << r.err;

  ASSERT_TRUE(sim.setPaper("out"));
  r = saleWith({});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("out of paper (near end would still print)"), std::string::npos) << r.err;
  // Near end still prints.
  ASSERT_TRUE(sim.setPaper("near-end"));
  r = saleWith({});
  // This success also shows that the two refused sales before it left nothing behind that blocks a
  // new receipt.
  EXPECT_EQ(r.exit, 0) << r.err;

  // A value the simulated printer does not know is pointed out.
  ASSERT_TRUE(sim.setPaper("empty"));
  r = frctl({"printer-status"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("holds 'empty', which the simulated printer takes as ok"), std::string::npos) << r.out;
}

// A closing whose store failed after the document was numbered answers 5:
// the document stands, so frctl says so and cancels nothing.
TEST(FrctlOnSim, StoredDocumentWithAFailedWriteIsNotCalledRefused) {
  SimProcess sim;
  ASSERT_TRUE(sim.start({"--fail-writes-to", "/nv/STORAGE.INT"}));
  sim.closeHost();
  auto frctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", sim.hostPath(), "--timeout", "10"});
    return runFrctl(args);
  };
  // The write failure is armed from the start, yet this step must still succeed; it first shows in
  // the fiscalizing.
  ASSERT_EQ(frctl({"set-serial", "0000054321"}).exit, 0);
  const std::vector<std::string> fiscalize = {
      "fiscalize", "--inn", "7707083893", "--reg-number", "0000000001054321", "--user", "U",
      "--place", "P", "--address", "A", "--tax", "1:included:20.00:VAT"};
  ToolRun r = frctl(fiscalize);
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  // Exit 0 and a document number on stdout tell a script that the document exists; the register's
  // 5 is only mentioned on stderr.
  EXPECT_EQ(r.out, "stored as document 1, completion pending\n") << r.err;
  EXPECT_NE(r.err.find("answered 5"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cancelled"), std::string::npos) << r.err;

  // The next store tries the pending one first and fails before numbering
  // anything: that one is a refusal, and its document is cancelled.
  std::vector<std::string> json = {"--json"};
  json.insert(json.end(), {"open-shift"});
  r = frctl(json);
  // The result is 5 as before, but the exit code is now 1, because this time no document was
  // numbered. The status below confirms it: the last document is still 1.
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\"result\":5"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the document was cancelled"), std::string::npos) << r.err;
  r = frctl({"status"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("last document       1 at"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A fiscalized register with an open shift, set up through frctl.
std::vector<std::string> dayOnSim(SimProcess& sim) {
  // Returned to the caller, so that its later commands use the same port and timeout as the
  // set-up.
  const std::vector<std::string> line = {"--port", sim.hostPath(), "--timeout", "20"};
  auto with = [line](std::vector<std::string> args) {
    args.insert(args.begin(), line.begin(), line.end());
    return runFrctl(args);
  };
  // The element type is spelled out because a range-for can't deduce it from nested braces.
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"set-serial", "0000012345"},
        std::vector<std::string>{"fiscalize", "--inn", "7707083893", "--reg-number", "0000000001012345",
                                 "--user", "ROMASHKA", "--place", "SHOP", "--address", "MAIN 1",
                                 "--tax", "1:included:20.00:VAT"},
        std::vector<std::string>{"open-shift"}}) {
    const ToolRun r = with(step);
    // EXPECT is used since ASSERT can't return from a function with a value. A failed step is
    // therefore reported by its name and the remaining steps still run.
    EXPECT_EQ(r.exit, 0) << step[0] << ": " << r.err;
  }
  return line;
}

}  // namespace

// Document numbers carry the proof here: fiscalizing is 1, the shift opening 2, the receipt 3 and
// the deposit 4. A retry that made a document of its own would push the last number higher.
TEST(FrctlOnSim, RetryAfterTheRegisterRestartedGivesTheStoredAnswerOnce) {
  SimProcess sim;
  ASSERT_TRUE(sim.start());
  sim.closeHost();
  const std::vector<std::string> line = dayOnSim(sim);
  auto with = [&line](std::vector<std::string> args) {
    args.insert(args.begin(), line.begin(), line.end());
    return runFrctl(args);
  };
  auto count = [](const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  ToolRun receipt = with({"--json", "receipt", "sale", "--item", "name=Bread,price=45.00,qty=2,tax=1",
                          "--cash", "100.00"});
  ASSERT_EQ(receipt.exit, 0) << receipt.err;
  ASSERT_NE(receipt.out.find("\"document\":3"), std::string::npos) << receipt.out;
  // Everything from the data key to the end of the output is kept, so a retry must match whatever
  // follows the data too.
  const std::string data = receipt.out.substr(receipt.out.find("\"data\":"));
  // The answer can arrive before the paper is printed. Waiting here makes sure the cut doesn't
  // interrupt the first print, so that the later count of one is meaningful.
  ASSERT_TRUE(sim.waitForTape("Bread", 10000));

  // The register went down after it answered: the retry gets the same
  // answer and makes nothing.
  sim.kill();
  ASSERT_TRUE(sim.start());
  sim.closeHost();
  // The second round shows that a successful retry keeps the saved command and can be repeated.
  for (int i = 0; i < 2; ++i) {
    const ToolRun r = with({"--json", "retry"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find(data), std::string::npos) << r.out << "\nwanted " << data;
  }
  ToolRun status = with({"--json", "status"});
  EXPECT_NE(status.out.find("\"last-document\":3"), std::string::npos) << status.out;
  EXPECT_EQ(count(sim.tapeText(), "Bread"), 1u) << "the retry printed";

  // A closing the register never saw: nothing to retry, and the state is
  // dropped. The state file is the one the deposit wrote for this line.
  ToolRun deposit = with({"deposit", "10.00"});
  ASSERT_EQ(deposit.exit, 0) << deposit.err;
  std::string path;
  // The state directory is shared by the whole test process and may hold files for other
  // registers' lines. The right one is picked by the name of the directory above sim.dir(), which
  // its file name contains.
  for (const auto& e : std::filesystem::directory_iterator(frctlStateDir())) {
    std::ifstream in(e.path());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (e.path().filename().string().find(std::filesystem::path(sim.dir()).parent_path().filename().string()) !=
        std::string::npos)
      path = e.path().string();
    if (!path.empty()) {
      // The deposit's command must have replaced the receipt's in the saved state.
      EXPECT_NE(text.find("command 163\n"), std::string::npos) << text;
      break;
    }
  }
  ASSERT_FALSE(path.empty());
  // The saved id is replaced by one the register was never sent. The temporary stream closes at
  // the end of this statement, so the text is on disk before frctl reads it.
  std::ofstream(path, std::ios::trunc)
      << "frctl-last-document 1\nsubcommand deposit\ncommand 163\nid 0BADF00D\ndata 1027000000000000\n";
  ToolRun r = with({"retry"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("was not stored"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing to retry"), std::string::npos) << r.err;
  // The same command now fails for another reason: the first retry dropped the state, so none is
  // left to look up.
  r = with({"retry"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.err.find("no document command of frctl"), std::string::npos) << r.err;
  status = with({"--json", "status"});
  // Still 4, the real deposit: the made-up one was not carried out by either retry.
  EXPECT_NE(status.out.find("\"last-document\":4"), std::string::npos) << status.out;
}
