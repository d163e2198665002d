// velmo-cli schedule: the systemd user units it writes, the systemctl calls it
// makes when a user systemd answers (a recording stand-in for systemctl), and
// the crontab line without one; a failed scheduled run: its record, the log
// line, the desktop notification (a recording stand-in for notify-send behind a
// listening session bus socket) and "schedule status".
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/func.h"
#include "common/text.h"
#include "download/lastrun.h"
#include "tests/testenv.h"

using velmo::test::TestHome;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ScheduleRun {
  int rc;
  std::string out;
};

// velmo-cli with the words, under env(1) with `env` (its options first, then assignments).
ScheduleRun cli(const TestHome& h, const std::string& env, const std::string& words) {
  const std::string out = h.work + "out.txt";
  std::string cmd = "env " + env + " XDG_CONFIG_HOME='" + h.root + "xdg' '" + velmo::test::BuildHome() + "velmo-cli' " +
                    words + " >'" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, readAll(out)};
}

ScheduleRun schedule(const TestHome& h, const std::string& systemctl, const std::string& args) {
  return cli(h, "VELMO_SYSTEMCTL='" + systemctl + "'", "schedule " + args);
}

// A session bus as far as "answers" goes: a listening socket.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
  }
  ~ListeningSocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace

TEST(Schedule, WithoutSystemdWritesTheUnitsAndPrintsTheCrontabLine) {
  TestHome h;
  const std::string units = h.root + "xdg/systemd/user/";
  ScheduleRun r = schedule(h, "none", "install --at 06:45 --mode D --kinds SEC,KOVA");
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string service = readAll(units + "velmo-update.service");
  const std::string timer = readAll(units + "velmo-update.timer");
  EXPECT_NE(timer.find("OnCalendar=*-*-* 06:45:00\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("WantedBy=timers.target"), std::string::npos);
  EXPECT_NE(service.find("velmo-cli update --mode D --kinds SEC,KOVA --json --record\n"), std::string::npos) << service;
  EXPECT_NE(service.find("Environment=VELMO_CONFIG_DIR=" + h.config), std::string::npos) << service;
  // A failed run starts the failure unit; "nothing published" is no failure.
  EXPECT_NE(service.find("[Unit]\nDescription=Velmo: fetch and register the provider's data\n"
                         "OnFailure=velmo-update-failed.service\n"),
            std::string::npos)
      << service;
  EXPECT_NE(service.find("\nSuccessExitStatus=3\n"), std::string::npos) << service;
  const std::string failed = readAll(units + "velmo-update-failed.service");
  EXPECT_NE(failed.find("[Service]\nType=oneshot\n"), std::string::npos) << failed;
  EXPECT_NE(failed.find("Environment=VELMO_CONFIG_DIR=" + h.config), std::string::npos) << failed;
  EXPECT_NE(failed.find("velmo-cli schedule notify\n"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("[Install]"), std::string::npos) << failed;  // started by OnFailure= only
  // The crontab line runs the update through the wrapper that checks its exit code.
  EXPECT_NE(r.out.find("45 06 * * * VELMO_HOME="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("velmo-cli schedule run --mode D --kinds SEC,KOVA --json >>"), std::string::npos) << r.out;

  r = schedule(h, "none", "status");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("*-*-* 06:45:00"), std::string::npos) << r.out;
  EXPECT_EQ(schedule(h, "none", "remove").rc, 0);
  EXPECT_FALSE(velmo::FileExists(units + "velmo-update.timer"));
  EXPECT_FALSE(velmo::FileExists(units + "velmo-update.service"));
  EXPECT_FALSE(velmo::FileExists(units + "velmo-update-failed.service"));
  EXPECT_EQ(schedule(h, "none", "status").rc, 1);

  for (const char* bad : {"install", "install --at 24:00", "install --at 6:45", "install --at 06:45 --mode X",
                          "install --at 06:45 --kinds 'SEC;rm'", "start"})
    EXPECT_EQ(schedule(h, "none", bad).rc, 2) << bad;
}

TEST(Schedule, WithAUserSystemdEnablesAndDisablesTheTimer) {
  TestHome h;
  const std::string fake = h.work + "systemctl";
  const std::string calls = h.work + "calls.txt";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\necho \"$*\" >> '" << calls << "'\nexit 0\n";
  }
  chmod(fake.c_str(), 0755);
  ASSERT_EQ(schedule(h, fake, "install --at 21:05").rc, 0);
  EXPECT_TRUE(velmo::FileExists(h.root + "xdg/systemd/user/velmo-update.timer"));
  EXPECT_EQ(schedule(h, fake, "remove").rc, 0);
  EXPECT_EQ(readAll(calls),
            "--user show-environment\n--user daemon-reload\n--user enable --now velmo-update.timer\n"
            "--user show-environment\n--user disable --now velmo-update.timer\n--user daemon-reload\n");

  // systemctl refusing to enable the timer is a failure.
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\ncase \"$2\" in enable) exit 1;; esac\nexit 0\n";
  }
  EXPECT_EQ(schedule(h, fake, "install --at 21:05").rc, 1);
}

TEST(Schedule, ValuesAreQuotedForSystemdAndCronAndControlCharactersRefused) {
  TestHome h;
  const std::string units = h.root + "xdg/systemd/user/";
  // A program folder whose name systemd and cron would expand.
  const std::string odd = h.root + "a${HOME}b%c/";
  std::filesystem::create_directories(odd);
  std::filesystem::copy_file(velmo::test::BuildHome() + "velmo-cli", odd + "velmo-cli");
  chmod((odd + "velmo-cli").c_str(), 0755);
  const std::string out = h.work + "out.txt";
  auto run = [&](const std::string& home) {
    std::string cmd = "XDG_CONFIG_HOME='" + h.root + "xdg' VELMO_SYSTEMCTL=none VELMO_HOME=" + home + " '" + odd +
                      "velmo-cli' schedule install --at 05:10 >'" + out + "' 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  ASSERT_EQ(run("'" + odd + "'"), 0) << readAll(out);
  const std::string service = readAll(units + "velmo-update.service");
  EXPECT_NE(service.find("ExecStart=" + h.root + "a$${HOME}b%%c/velmo-cli update"), std::string::npos) << service;
  EXPECT_NE(service.find("Environment=VELMO_HOME=" + h.root + "a${HOME}b%%c/\n"), std::string::npos) << service;
  EXPECT_NE(service.find("TimeoutStartSec="), std::string::npos) << service;
  const std::string printed = readAll(out);
  EXPECT_NE(printed.find("'" + h.root + "a${HOME}b\\%c/velmo-cli' schedule run"), std::string::npos) << printed;
  EXPECT_NE(readAll(units + "velmo-update-failed.service").find("ExecStart=" + h.root + "a$${HOME}b%%c/velmo-cli schedule notify"),
            std::string::npos);
  EXPECT_EQ(printed.find("b%c"), std::string::npos) << printed;

  // A newline in a value would start a line of its own: nothing is written.
  std::filesystem::remove_all(units);
  for (const char* home : {"\"$(printf '/tmp/x\\nExecStartPre=/bin/true')\"", "\"$(printf '/tmp/x\\ty')\""}) {
    EXPECT_EQ(run(home), 1) << home << readAll(out);
    EXPECT_NE(readAll(out).find("control character"), std::string::npos) << readAll(out);
    EXPECT_FALSE(velmo::FileExists(units + "velmo-update.service"));
  }
}

// A scheduled run that fails (the data storage folder is not there, as when
// its disk is not mounted), through the crontab line's wrapper and through
// systemd's failure unit: the run's record, a line in the log, a desktop
// notification only where a session bus answers, and "schedule status".
TEST(Schedule, AFailedRunIsRecordedLoggedNotifiedAndShownByStatus) {
  struct Case {
    const char* name;
    bool systemd;
    bool bus;
  } cases[] = {{"cron, a bus", false, true}, {"cron, no bus", false, false},
               {"systemd, a bus", true, true}, {"systemd, no bus", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome h;
    {
      std::ofstream ini(h.config + "kova.ini");
      ini << "[main]\r\nDBDir=" << h.dbDir << "\r\nLzhDir=" << h.root << "unmounted\r\n";
    }
    const std::string bin = h.work + "bin/", calls = h.work + "notify-calls.txt";
    std::filesystem::create_directories(bin);
    {
      std::ofstream f(bin + "notify-send");
      f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << calls << "'\n"
        << "echo \"bus=$DBUS_SESSION_BUS_ADDRESS\" >> '" << calls << "'\n";
    }
    chmod((bin + "notify-send").c_str(), 0755);
    std::filesystem::create_directories(h.root + "run");
    ListeningSocket bus(h.root + "run/bus");
    ASSERT_TRUE(bus.ok());
    // The bus of the user's runtime folder, as cron finds it; or none at all.
    const std::string env = "-u DBUS_SESSION_BUS_ADDRESS -u VELMO_RUN_ID PATH='" + bin + "':\"$PATH\" VELMO_SYSTEMCTL=none XDG_RUNTIME_DIR='" +
                            h.root + (c.bus ? "run" : "nowhere") + "'";
    if (c.systemd) {
      EXPECT_EQ(cli(h, env + " INVOCATION_ID=run7", "update --mode T --kinds SEC --json --record").rc, 1);
      ScheduleRun n = cli(h, env + " MONITOR_INVOCATION_ID=run7 MONITOR_EXIT_STATUS=1 MONITOR_SERVICE_RESULT=exit-code",
                          "schedule notify");
      EXPECT_EQ(n.rc, 0) << n.out;
    } else {
      ScheduleRun r = cli(h, env, "schedule run --mode T --kinds SEC --json");
      EXPECT_EQ(r.rc, 1) << r.out;
      EXPECT_NE(r.out.find("the scheduled update failed"), std::string::npos) << r.out;
    }
    std::optional<velmo::LastRun> last = velmo::ReadLastRun();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->exitCode, 1);
    EXPECT_NE(last->reason.find("データ保存フォルダ(LzhDir)"), std::string::npos) << last->reason;
    EXPECT_FALSE(last->seen);
    EXPECT_NE(h.logText().find("自動更新が失敗しました: " + last->time + " 終了コード 1"), std::string::npos) << h.logText();
    if (c.bus) {
      const std::vector<std::string> args = velmo::text::split(readAll(calls), '\n');
      ASSERT_GE(args.size(), 7u) << readAll(calls);
      EXPECT_EQ(args[0], "--app-name=Velmo");
      EXPECT_EQ(args[1], "--urgency=critical");
      EXPECT_EQ(args[3], "Velmo: 自動更新が失敗しました");
      EXPECT_EQ(args[4], last->time + " 終了コード 1");
      EXPECT_EQ(args[5], last->reason);
      EXPECT_EQ(args[6], "bus=unix:path=" + h.root + "run/bus");
    } else {
      EXPECT_FALSE(velmo::FileExists(calls));
    }
    ScheduleRun st = schedule(h, "none", "status");
    EXPECT_EQ(st.rc, 1);  // no schedule installed in this home
    EXPECT_NE(st.out.find("last run: " + last->time + ", exit 1 (failed)\n"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("  reason: " + last->reason + "\n"), std::string::npos) << st.out;
  }
}

// A run that left no record of its own (stopped at its time limit) is recorded
// by the failure unit.
TEST(Schedule, ARunStoppedWithoutARecordIsRecordedByTheFailureUnit) {
  TestHome h;
  {
    std::ofstream ini(h.config + "kova.ini");
    ini << "[main]\r\nDBDir=" << h.dbDir << "\r\nLzhDir=" << h.lzhDir << "\r\nKovaHost=http://127.0.0.1:9\r\n";
  }
  velmo::LastRun earlier;
  earlier.time = "2026/12/01 06:30:00";
  earlier.run = "run6";
  ASSERT_TRUE(velmo::WriteLastRun(earlier));
  ScheduleRun n = cli(h, "-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent MONITOR_INVOCATION_ID=run7 "
                         "MONITOR_EXIT_STATUS=TERM MONITOR_SERVICE_RESULT=timeout",
                      "schedule notify");
  EXPECT_EQ(n.rc, 0) << n.out;
  std::optional<velmo::LastRun> last = velmo::ReadLastRun();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->run, "run7");
  EXPECT_EQ(last->exitCode, -1);
  EXPECT_NE(last->reason.find("制限時間(4h)"), std::string::npos) << last->reason;
  EXPECT_NE(last->time, earlier.time);

}
