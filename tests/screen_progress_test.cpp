// The screens' progress and the banner of a failed scheduled update: reports
// fed to the command's face show in the busy window and the main screen's
// status bar (a bar with its figure and the time left, a busy bar while the
// total is unknown), and go when the command ends; the main screen opened after
// a failed scheduled run shows the banner until it is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "common/func.h"
#include "common/globals.h"
#include "download/lastrun.h"
#include "screens/commandface.h"
#include "screens/frmbusy.h"
#include "screens/frmmnt.h"
#include "screens/progressstrip.h"
#include "screens/screenutil.h"
#include "tests/testenv.h"
#include "tests/testhttp.h"

using namespace velmo;
using namespace velmo::screens;
using velmo::test::TestHome;

namespace {

ProgressReport report(std::uint64_t done, std::optional<std::uint64_t> total, std::optional<double> eta) {
  ProgressReport r;
  r.done = done;
  r.total = total;
  r.unit = "bytes";
  r.phase = "fetch";
  r.item = "SEC050312.lzh";
  r.etaSeconds = eta;
  return r;
}

void writeIni(const TestHome& h, const std::string& lzhDir) {
  std::ofstream ini(h.config + "kova.ini");
  ini << "[main]\r\nDBDir=" << h.dbDir << "\r\nLzhDir=" << lzhDir << "\r\n";
}

}  // namespace

TEST(ScreenProgress, TheBusyWindowAndTheStatusBarShowTheReportsAndNeverAWrongFigure) {
  test::EnsureQtApp();
  TestHome h;
  writeIni(h, h.lzhDir);
  frmMnt m;
  m.show();
  ProgressStrip* status = m.StatusBar1Progress;
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->isVisible());  // no command runs
  struct Case {
    const char* name;
    ProgressReport r;
    const char* figure;  // "" : a busy bar without a figure
    const char* remaining;
  } cases[] = {
      {"a list file still downloading", report(4096, std::nullopt, std::nullopt), "", ""},
      {"a total known, no rate yet", report(0, 1000, std::nullopt), "0%", ""},
      {"a quarter, a minute and a half left", report(250, 1000, 90), "25%", "残り約2分"},
      {"nearly done is not done", report(9999, 10000, 0.4), "99%", "残り約1秒"},
      {"the total unknown again (a new list)", report(9999, std::nullopt, 30), "", ""},
      {"everything done", report(10000, 10000, 0), "100%", ""},
  };
  {
    ScreenCommandUi ui(&m, &m);
    ui.showBusy("");
    frmBusy* busy = ui.busy();
    ASSERT_NE(busy, nullptr);
    // Before any report: busy, no figure.
    EXPECT_TRUE(busy->progress->busy());
    EXPECT_EQ(busy->progress->figure(), "");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ui.progress(c.r);
      for (ProgressStrip* s : {busy->progress, status}) {
        EXPECT_TRUE(s->isVisible());
        EXPECT_EQ(S(s->figure()), c.figure);
        EXPECT_EQ(s->busy(), std::string(c.figure).empty());
        EXPECT_EQ(S(s->remaining()), c.remaining);
        EXPECT_EQ(s->bar->isTextVisible(), !std::string(c.figure).empty());
      }
    }
    // Topics, texts and the cancel button stay.
    ui.setBusyText("SEC050312.lzhを登録中です");
    EXPECT_EQ(S(busy->lblSyori->text()), "SEC050312.lzhを登録中です");
    EXPECT_EQ(S(busy->cmdCancel->text()), "キャンセル");
    EXPECT_TRUE(busy->txtHonbun->isVisible());
    // A command that ends with its total unknown leaves no busy bar behind.
    ui.progress(report(5, std::nullopt, std::nullopt));
    ui.endBusy();
    EXPECT_FALSE(busy->progress->bar->isVisible());
    EXPECT_EQ(S(busy->progress->remaining()), "");
    ui.progress(report(6, std::nullopt, std::nullopt));  // a late report does not bring it back
    EXPECT_FALSE(busy->progress->bar->isVisible());
    ui.closeBusy();
  }
  // The command has ended: the status bar's bar is gone and busy again for the next one.
  EXPECT_FALSE(status->isVisible());
  EXPECT_TRUE(status->busy());

  // A busy window opened after the first reports shows the latest one; a
  // command that ends done keeps its full bar in the window.
  {
    ScreenCommandUi ui(&m, &m);
    ui.progress(report(500, 2000, 600));
    ui.showBusy("");
    EXPECT_EQ(S(ui.busy()->progress->figure()), "25%");
    EXPECT_EQ(S(ui.busy()->progress->remaining()), "残り約10分");
    ui.progress(report(2000, 2000, 0));
    ui.endBusy();
    EXPECT_EQ(S(ui.busy()->progress->figure()), "100%");
    ui.closeBusy();
  }
  // A face without the main screen's status bar (another screen) shows no bar there.
  {
    ScreenCommandUi ui(&m);
    ui.progress(report(1, 2, 1));
    EXPECT_FALSE(status->isVisible());
  }
}

// A scheduled run that fails (through the crontab line's wrapper, as cron runs
// it), then the screen mode's next start.
TEST(ScreenProgress, TheMainScreenShowsAFailedScheduledRunUntilTheBannerIsClosed) {
  test::EnsureQtApp();
  TestHome h;
  writeIni(h, h.root + "unmounted");
  const std::string cmd = "VELMO_SYSTEMCTL=none XDG_RUNTIME_DIR=/nonexistent DBUS_SESSION_BUS_ADDRESS= '" +
                          test::BuildHome() + "velmo-cli' schedule run --kinds SEC >/dev/null 2>&1";
  ASSERT_NE(std::system(cmd.c_str()), 0);
  std::optional<LastRun> last = ReadLastRun();
  ASSERT_TRUE(last);
  ASSERT_TRUE(LastRunFailed(*last));
  writeIni(h, h.lzhDir);
  {
    frmMnt m;
    ASSERT_TRUE(m.fraLastRun->isVisibleTo(&m));
    const std::string text = S(m.lblLastRun->text());
    EXPECT_EQ(text.rfind("前回の自動更新が失敗しました（" + last->time + "、終了コード 1）", 0), 0u) << text;
    EXPECT_NE(text.find("理由: データ保存フォルダ(LzhDir)"), std::string::npos) << text;
    m.cmdLastRunClose->click();
    EXPECT_FALSE(m.fraLastRun->isVisibleTo(&m));
  }
  EXPECT_TRUE(ReadLastRun()->seen);
  {
    frmMnt m;  // seen: not shown again
    EXPECT_FALSE(m.fraLastRun->isVisibleTo(&m));
  }
  // A new failure shows again; a good run after it clears it.
  LastRun failed = *last;
  failed.seen = false;
  ASSERT_TRUE(WriteLastRun(failed));
  {
    frmMnt m;
    EXPECT_TRUE(m.fraLastRun->isVisibleTo(&m));
  }
  for (int code : {0, 3}) {
    LastRun good;
    good.time = "2026/12/12 06:30:05";
    good.exitCode = code;
    ASSERT_TRUE(WriteLastRun(good));
    frmMnt m;
    EXPECT_FALSE(m.fraLastRun->isVisibleTo(&m)) << code;
  }
}
