// velmo-cli update [--mode T|D] [--kinds ID,...] [--from yyyymmdd] [--to yyyymmdd] [--download-only] [--missing] [--json] [--record] [--progress=json]
// The main screen's internet registration without a screen, for a timer or a
// script: fetches the kinds' archives of the range (default today) with the
// credentials and host of kova.ini, registers them pack archives first and
// files them into the data storage folder. One line per archive on standard
// error; with --json one summary line on standard output. Nothing is ever
// asked. Exit 0 when everything fetched was registered, 1 when anything failed,
// 3 when nothing was published for the range, 2 for a usage error. --missing:
// only what the data ledger shows missing, failed or partial (default range:
// the seven days up to today), each archive registered as soon as it arrives.
// --record (the scheduled runs): the run's result goes into lastrun.txt of the
// settings folder, for "schedule status" and the main screen's banner.
#include <cstdio>
#include <cstdlib>

#include "app/cli.h"
#include "app/cli_unattended.h"
#include "common/clock.h"
#include "common/func.h"
#include "common/msgbox.h"
#include "common/text.h"
#include "download/httpfetch.h"
#include "download/lastrun.h"
#include "download/update.h"
#include "startup/settings.h"

namespace velmo::cli {
namespace {

constexpr int kExitNothingPublished = 3;
constexpr int kMaxDays = 366;

int daysBetween(const std::string& from, const std::string& to) {
  int n = 0;
  for (std::string d = from; d < to && n <= kMaxDays; d = NextDate8(d)) ++n;
  return n;
}

// What a run leaves for its record: the summary line and why it failed.
struct Outcome {
  std::string summary;
  std::string reason;
};

int update(Args args, Outcome& out) {
  bool bad = false;
  std::string mode = TakeOption(args, "--mode", bad);
  std::string kinds = TakeOption(args, "--kinds", bad);
  std::string from = TakeOption(args, "--from", bad);
  std::string to = TakeOption(args, "--to", bad);
  const bool downloadOnly = TakeFlag(args, "--download-only");
  const bool missing = TakeFlag(args, "--missing");
  const bool json = TakeFlag(args, "--json");
  if (mode.empty()) mode = "T";
  out.reason = "コマンドの指定が不正です";
  if (bad || !args.empty() || (mode != "T" && mode != "D")) return Usage("update");
  // What is missing is looked for over the week up to today by default.
  if (missing && from.empty() && to.empty()) from = DaysBefore8(to = TodayDate8(), 6);
  if (from.empty()) from = to.empty() ? TodayDate8() : to;
  if (to.empty()) to = from;
  if (!IsDate8(from) || !IsDate8(to)) {
    std::fprintf(stderr, "velmo-cli update: dates are written yyyymmdd (%s, %s)\n", from.c_str(), to.c_str());
    return Usage("update");
  }
  if (from > to || daysBetween(from, to) > kMaxDays) {
    std::fprintf(stderr, "velmo-cli update: the range %s-%s is reversed or longer than %d days\n", from.c_str(),
                 to.c_str(), kMaxDays);
    return Usage("update");
  }
  out.reason = "設定ファイル(kova.ini)が使えません: " + IniPath();
  if (!InitSettings("update")) return kExitFailed;
  // Unattended: reports go to standard error, questions are answered No/Cancel.
  AnswerUnattended();
  if (!FolderExists(G().gLzhDir)) {
    std::fprintf(stderr, "velmo-cli update: the data storage folder (LzhDir) \"%s\" does not exist\n",
                 G().gLzhDir.c_str());
    out.reason = "データ保存フォルダ(LzhDir)「" + G().gLzhDir + "」がありません";
    return kExitFailed;
  }
  G().gLzhDir = AddPathSep(G().gLzhDir);

  UpdateRequest r;
  r.mode = mode;
  r.from = from;
  r.to = to;
  r.downloadOnly = downloadOnly;
  r.missing = missing;
  try {
    r.kinds = KindsOf(kinds, mode);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmo-cli update: the data catalogue cannot be read: %s\n", e.what());
    out.reason = std::string("データカタログを読めません: ") + e.what();
    return kExitFailed;
  }
  out.reason = "取り込むデータIDがありません";
  if (r.kinds.empty()) return Usage("update");

  StderrUi ui;
  G().gStatusForm = nullptr;  // one line per archive, not per file
  G().gDownOnly = downloadOnly ? 1 : 0;
  std::fprintf(stderr, "velmo-cli update: %s %s-%s, %zu kinds\n", mode.c_str(), from.c_str(), to.c_str(), r.kinds.size());
  UpdateSummary s = RunUpdate(r, ui, [] { return RunFetch(); });
  if (json) std::printf("%s\n", UpdateJson(s).c_str());
  char line[200];
  std::snprintf(line, sizeof line, "fetched %d, registered %d, failed %d, not found %d, %lld rows, %.1f s", s.fetched,
                s.registered, s.failed, s.notFound, s.rows, s.seconds);
  out.summary = line;
  ui.say(std::string("velmo-cli update: ") + line);
  out.reason = s.firstFailure;
  if (s.failed > 1) out.reason += "（ほか" + std::to_string(s.failed - 1) + "件）";
  int rc = UpdateExitCode(s);
  if (missing && rc == 3) rc = 0;  // nothing was missing
  return rc == 3 ? kExitNothingPublished : rc;
}

int run(const Args& given) {
  Args args = given;
  const bool record = TakeFlag(args, "--record");
  Outcome out;
  if (!record) return update(args, out);
  int rc = kExitFailed;
  try {
    rc = update(args, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmo-cli update: %s\n", e.what());
    out.reason = e.what();
  }
  LastRun r;
  r.time = LocalTimeText("%Y/%m/%d %H:%M:%S");
  r.exitCode = rc;
  r.summary = out.summary;
  if (LastRunFailed(r)) r.reason = out.reason;
  // The scheduled run's identity: the wrapper's, else systemd's for the service.
  for (const char* name : {"VELMO_RUN_ID", "INVOCATION_ID"})
    if (const char* v = std::getenv(name); v && *v && r.run.empty()) r.run = v;
  if (!WriteLastRun(r))
    std::fprintf(stderr, "velmo-cli update: cannot write the run's record %s\n", LastRunPath().c_str());
  return rc;
}

const Registrar reg({"update", "update [--mode T|D] [--kinds ID,...] [--from yyyymmdd] [--to yyyymmdd] [--download-only] [--missing] [--json] [--record] [--progress=json]",
                     "fetches and registers the kinds' archives of the range (default today) without a screen; "
                     "exit 0 done, 1 failed, 3 nothing published",
                     run});

}  // namespace
}  // namespace velmo::cli
