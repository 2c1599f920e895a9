// The fault plan is fed by the relay thread, the core thread and the
// panel's threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fault_plan.h"

namespace {

TEST(FaultPlanThreads, RelayCoreAndPanelAtOnce) {
  sim::FaultPlan plan;
  std::atomic<int> paper{0};
  sim::FaultPlan::Actions act;
  act.setPaper = [&paper](const std::string&) {
    ++paper;
    return true;
  };
  plan.setActions(act);
  std::thread relay([&plan] {
    for (int i = 0; i < 2000; ++i) {
      plan.onRequest(i % 2 == 0 ? 0x07 : 0x16, static_cast<uint32_t>(i));
      (void)plan.answerLost();
      plan.onAnswer(0);
    }
  });
  std::thread core([&plan] {
    for (int i = 0; i < 2000; ++i) plan.onStored();
  });
  std::thread panel([&plan] {
    for (int i = 1; i <= 200; ++i) {
      sim::Fault f;
      std::string error;
      ASSERT_TRUE(sim::parseFault("paper-out@stored:" + std::to_string(i * 10), &f, &error));
      plan.add(f);
      (void)plan.entries();
      (void)plan.pendingPlacements();
    }
  });
  relay.join();
  core.join();
  panel.join();
  // Every fault applied at most once.
  int applied = 0;
  for (const sim::FaultPlan::Entry& e : plan.entries()) applied += e.applied ? 1 : 0;
  EXPECT_EQ(applied, paper.load());
  EXPECT_LE(applied, 200);
}

}  // namespace
