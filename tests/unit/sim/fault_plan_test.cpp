// The fault grammar of fiscal-sim --fault and the plan's moments, fed the
// events the relay and the core give it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_plan.h"
#include "sim_device.h"

namespace {

using sim::Fault;

TEST(FaultGrammar, SpecsReadAndWriteBack) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"lost-answer@after:22:2", "lost-answer@after:22:2"},
      {"power-cut@before:0x16", "power-cut@before:22:1"},
      {"paper-out@item:3", "paper-out@item:3"},
      {"card-out@item:0x15:2", "card-out@item:21:2"},
      {"printer-off@stored", "printer-off@stored:1"},
      {"near-end@stored:4", "near-end@stored:4"},
      {"write-fail:3@stored:20:1", "write-fail:3@stored:20:1"},
      {"write-fail@after:7:10", "write-fail@after:7:10"},
  };
  for (const auto& g : good) {
    Fault f;
    std::string error;
    ASSERT_TRUE(sim::parseFault(g.first, &f, &error)) << g.first << ": " << error;
    EXPECT_EQ(sim::faultSpec(f), g.second);
  }
  for (const char* bad : {"", "power-cut", "@after:22", "power-cut@after", "power-cut@after:x", "power-cut@after:0x100",
                          "power-cut@after:22:0", "power-cut@after:22:1:1", "lost-answer@before:22",
                          "near-end:2@item:1", "write-fail:0@item:1", "power-cut@item:22:1", "power-cut@stored:6:1",
                          "power-cut@at:22", "power-cut@after:22@after:22"}) {
    Fault f;
    std::string error;
    EXPECT_FALSE(sim::parseFault(bad, &f, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

struct Applied {
  std::vector<std::string> paper;
  int cards = 0;
  std::vector<int64_t> writes;
};

TEST(FaultPlan, EachFaultAppliesOnceAtItsMoment) {
  Applied seen;
  sim::FaultPlan plan;
  for (const char* s : {"paper-out@before:21:2", "card-out@item:21:2", "write-fail:2@after:22:1",
                        "lost-answer@after:22:2", "near-end@stored:2", "lost-answer@stored:20:1"}) {
    Fault f;
    std::string error;
    ASSERT_TRUE(sim::parseFault(s, &f, &error)) << error;
    plan.add(f);
  }
  sim::FaultPlan::Actions act;
  act.setPaper = [&seen](const std::string& s) {
    seen.paper.push_back(s);
    return true;
  };
  act.cardOut = [&seen](std::string* m) {
    ++seen.cards;
    *m = "out";
    return true;
  };
  act.failWrites = [&seen](int64_t n) { seen.writes.push_back(n); };
  plan.setActions(act);

  auto exchange = [&plan](uint8_t code, uint8_t result, bool stores = false) {
    plan.onRequest(code, 1);
    if (stores) plan.onStored();
    const bool lost = plan.answerLost();
    plan.onAnswer(result);
    return lost;
  };
  // A receipt with two items: the card goes after the second.
  EXPECT_FALSE(exchange(0x15, 0));
  EXPECT_FALSE(exchange(0x07, 0));
  EXPECT_EQ(seen.cards, 0);
  EXPECT_FALSE(exchange(0x07, 0));
  EXPECT_EQ(seen.cards, 1);
  EXPECT_FALSE(exchange(0x16, 0, true));  // the first closing: two writes fail after it
  EXPECT_EQ(seen.writes, std::vector<int64_t>{2});
  EXPECT_TRUE(seen.paper.empty());
  EXPECT_FALSE(exchange(0x15, 0));  // the second opening: paper out before it
  EXPECT_EQ(seen.paper, std::vector<std::string>{"out"});
  EXPECT_TRUE(exchange(0x16, 0, true)) << "the second closing's answer is lost";
  EXPECT_EQ(seen.paper, (std::vector<std::string>{"out", "near-end"})) << "the second document stored";
  EXPECT_FALSE(exchange(0x16, 29)) << "each fault once";
  EXPECT_FALSE(exchange(0x13, 0));
  EXPECT_TRUE(exchange(0x14, 0, true)) << "the first shift closing stored";
  EXPECT_EQ(seen.cards, 1);
  for (const sim::FaultPlan::Entry& e : plan.entries()) EXPECT_TRUE(e.applied) << e.placement;
  EXPECT_TRUE(plan.pendingPlacements().empty());
}

TEST(FaultPlan, TheStartAfterACutTakesWhatIsPendingWithItsCountsReduced) {
  sim::FaultPlan plan;
  for (const char* s : {"power-cut@after:22:1", "lost-answer@after:22:3", "paper-out@stored:4", "near-end@item:2"}) {
    Fault f;
    std::string error;
    ASSERT_TRUE(sim::parseFault(s, &f, &error));
    plan.add(f);
  }
  plan.onRequest(0x16, 1);
  plan.onStored();
  // (the cut would come here)
  EXPECT_EQ(plan.pendingPlacements(),
            (std::vector<std::string>{"lost-answer@after:22:2", "paper-out@stored:3", "near-end@item:2"}));

  std::vector<std::string> line = {"fiscal-sim", "--root", "d",           "--fault", "power-cut@after:22:1",
                                   "--record",   "--fault", "--fault",    "x",       "--",
                                   "--fault"};
  sim::restartWithPendingFaults(&line, {"lost-answer@after:22:2"});
  EXPECT_EQ(line, (std::vector<std::string>{"fiscal-sim", "--root", "d", "--record", "--fault", "--fault",
                                            "lost-answer@after:22:2", "--", "--fault"}));
}

}  // namespace
