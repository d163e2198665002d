// The progress model driven through a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "common/progressmodel.h"
#include "maintenance/commandui.h"

using namespace velmo;

namespace {

struct Recorder : CommandUi {
  std::vector<ProgressReport> reports;
  void progress(const ProgressReport& r) override { reports.push_back(r); }
};

struct FakeClock {
  double now = 100;
  ProgressModel::Clock clock() {
    return [this] { return now; };
  }
};

}  // namespace

TEST(ProgressModel, TwoPhasesWeighedByTheirRatesGiveTheTimeLeft) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  // Fetching costs 1 s per 1,000 bytes, registering 1 s per 4,000 bytes.
  int fetch = m.addPhase("fetch", 10000, 0.001);
  int reg = m.addPhase("register", 40000, 0.00025);
  m.begin(fetch, "A.lzh");
  for (int i = 0; i < 5; ++i) {
    c.now += 1;
    m.add(1000);
  }
  ProgressReport r = m.report();
  ASSERT_TRUE(r.total.has_value());
  EXPECT_EQ(r.total, 20000u);  // 10,000 + 40,000 × 0.25
  EXPECT_EQ(r.done, 5000u);
  ASSERT_TRUE(r.etaSeconds.has_value());
  EXPECT_NEAR(*r.etaSeconds, 15.0, 0.01);  // 5 s of fetching, 10 s of registering
  EXPECT_EQ(r.phase, "fetch");
  EXPECT_EQ(RemainingText(r.etaSeconds), "残り約15秒");

  // The line runs at half the speed the prior said: registering is judged by it
  // until its own rate is seen.
  c.now += 2;
  m.add(1000);
  r = m.report();
  EXPECT_GT(*r.etaSeconds, 15.0);
  m.begin(reg, "A.lzh");
  c.now += 1;
  m.add(4000);
  c.now += 1;
  m.add(4000);
  r = m.report();
  EXPECT_EQ(r.phase, "register");
  // 4,000 bytes still to fetch at the 6,000 bytes in 7 s seen; 32,000 to register at 4,000/s.
  EXPECT_NEAR(*r.etaSeconds, 4000.0 / (6000.0 / 7.0) + 8.0, 0.01);
}

TEST(ProgressModel, AnUnknownTotalGivesNoFigureAndDoneNeverGoesBack) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  int fetch = m.addPhase("fetch", std::nullopt, 0.001);
  m.begin(fetch, "list");
  c.now += 1;
  m.add(500);
  EXPECT_FALSE(m.report().total.has_value());
  EXPECT_FALSE(m.report().etaSeconds.has_value());
  EXPECT_EQ(RemainingText(m.report().etaSeconds), "");
  m.setTotal(fetch, 100);  // below what is done: raised to it
  EXPECT_EQ(m.report().total, 500u);
  m.setDone(200);          // a running count never goes back
  EXPECT_EQ(m.report().done, 500u);
  m.finish();
  ASSERT_FALSE(ui.reports.empty());
  std::uint64_t last = 0;
  for (const auto& r : ui.reports) {
    EXPECT_GE(r.done, last);
    last = r.done;
  }
  EXPECT_EQ(ui.reports.back().done, ui.reports.back().total.value_or(0));
}

TEST(ProgressModel, TheRateFollowsAChangeWithinItsWindow) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  m.setWindow(5);
  int fetch = m.addPhase("fetch", 200000, 0.001);
  m.begin(fetch);
  for (int i = 0; i < 20; ++i) {
    c.now += 1;
    m.add(2000);
  }
  EXPECT_NEAR(*m.report().etaSeconds, 80.0, 0.01);
  for (int i = 0; i < 20; ++i) {  // the line halves
    c.now += 1;
    m.add(1000);
  }
  // 140,000 bytes left at the 1,000/s of the last window.
  EXPECT_NEAR(*m.report().etaSeconds, 140.0, 1.0);
  EXPECT_EQ(RemainingText(m.report().etaSeconds), "残り約3分");
}

TEST(ProgressModel, ASlowLineSaysNothingOfTheDisk) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  // The line's prior is 1,000 bytes/s, registering's 4,000 bytes/s.
  int fetch = m.addPhase("fetch", 10000, 0.001, "network");
  int reg = m.addPhase("register", 10000, 0.00025);
  m.begin(fetch);
  for (int i = 0; i < 4; ++i) {  // the line runs at a tenth of its prior
    c.now += 10;
    m.add(1000);
  }
  // 6,000 bytes at the 100/s seen, and 10,000 to register at the prior 4,000/s.
  EXPECT_NEAR(*m.report().etaSeconds, 60.0 + 2.5, 0.01);
  m.setDone(10000);
  m.begin(reg);
  c.now += 1;
  m.add(1000);  // registering is four times slower than its prior: its own rate counts
  EXPECT_NEAR(*m.report().etaSeconds, 9.0, 0.01);
  (void)reg;
}

TEST(ProgressModel, PhasesThatTakeTurnsEachKeepTheirOwnRate) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  // Each archive fetched then registered, as update --missing does: 1,000
  // bytes fetched in 2 s, registered in 0.5 s.
  int fetch = m.addPhase("fetch", 10000, 0.001, "network");
  int reg = m.addPhase("register", 10000, 0.001);
  struct Case {
    int archives;
    double eta;
  };
  for (const Case& k : std::vector<Case>{{1, 9 * 2.5}, {4, 6 * 2.5}, {8, 2 * 2.5}}) {
    while (m.doneOf(reg) < static_cast<std::uint64_t>(k.archives) * 1000) {
      m.begin(fetch);
      c.now += 1;
      m.add(500);
      c.now += 1;
      m.add(500);
      m.itemDone();
      m.begin(reg);
      c.now += 0.25;
      m.add(500);
      c.now += 0.25;
      m.add(500);
      m.itemDone();
    }
    SCOPED_TRACE(k.archives);
    EXPECT_NEAR(*m.report().etaSeconds, k.eta, 0.01);
    EXPECT_NEAR(m.report().elapsedSeconds, k.archives * 2.5, 0.01);
  }
  m.finish();
  EXPECT_EQ(ui.reports.back().done, 20000u);
  EXPECT_EQ(ui.reports.back().total, 20000u);
}

TEST(ProgressModel, AnEstimatedTotalMayBeRevisedButDoneStays) {
  Recorder ui;
  FakeClock c;
  ProgressModel m(ui, "bytes", c.clock());
  int fetch = m.addPhase("fetch", std::nullopt, 0.001, "network");
  m.begin(fetch, "SEC050305.lzh");
  c.now += 1;
  m.add(1000);
  EXPECT_FALSE(m.report().total.has_value());
  m.setTotal(fetch, 4000);  // four archives like the first
  EXPECT_NEAR(*m.report().etaSeconds, 3.0, 0.01);
  m.setTotal(fetch, 3000);  // the others announce less
  EXPECT_EQ(m.report().total, 3000u);
  EXPECT_NEAR(*m.report().etaSeconds, 2.0, 0.01);
  m.addToTotal(fetch, 1500);  // and one more archive is found
  EXPECT_EQ(m.report().total, 4500u);
  EXPECT_EQ(m.report().done, 1000u);
  EXPECT_EQ(m.report().fraction().value_or(-1), 1000.0 / 4500.0);
}
