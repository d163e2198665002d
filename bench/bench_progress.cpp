// How good the time left of velmo-cli's progress is. Logs the JSON progress
// lines (--progress=json) of
//   (a) velmo-cli update of 20 race days from a local HTTP server sending at a
//       steady rate,
//   (b) the same with the server's rate halving in the middle,
//   (c) velmo-cli register of a year of D archives,
//   (d) a changeover with N years (default 10) in the past database,
// and at 25 %, 50 % and 75 % of each run's wall time prints the predicted end
// (now + eta_s) over the run's real length, beside the same for a
// count-of-files estimate (elapsed × files total / files done), which is what
// comparable tools show. A command that reports nothing says "no reports".
//
//   velmo-bench-progress [--years N] [--rate BYTES_PER_S] [--log DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "bench/common.h"
#include "common/func.h"
#include "common/globals.h"
#include "tests/testhttp.h"

namespace fs = std::filesystem;
using namespace velmo;
using namespace velmo::bench;

namespace {

struct Line {
  double t;  // seconds since the command started, when the line was read
  QJsonObject o;
};

struct Run {
  std::string label;
  double length = 0;  // wall time of the command
  int rc = -1;
  std::vector<Line> lines;
  size_t files = 0;   // items of the whole command (an archive fetched, an archive registered …)
  std::string log;    // the JSON lines as read, with their times
};

// Runs velmo-cli with --progress=json while this thread serves the server;
// `during` is called as the command runs (seconds since its start).
Run runCli(const std::string& label, const QStringList& args, size_t files,
           const std::function<void(double)>& during = nullptr) {
  Run r;
  r.label = label;
  r.files = files;
  QProcess p;
  p.setProcessChannelMode(QProcess::SeparateChannels);
  std::string pending;
  const auto start = Clock::now();
  auto now = [&] { return seconds(start, Clock::now()); };
  QObject::connect(&p, &QProcess::readyReadStandardError, [&]() {
    pending += p.readAllStandardError().toStdString();
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      if (line.empty() || line[0] != '{') continue;
      QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line));
      if (!d.isObject()) continue;
      r.lines.push_back({now(), d.object()});
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%8.2f ", r.lines.back().t);
      r.log += stamp + line + "\n";
    }
  });
  QStringList all = args;
  all << "--progress=json";
  p.start(QString::fromStdString(ProgramDir() + "velmo-cli"), all);
  test::PumpUntil(
      [&] {
        if (during) during(now());
        return p.state() == QProcess::NotRunning;
      },
      3600 * 1000);
  r.length = now();
  p.waitForFinished();
  r.rc = p.exitCode();
  return r;
}

// The item counts of the lines up to `upTo`: items ended (every distinct
// archive item seen before the current one).
size_t itemsDone(const Run& r, size_t upTo) {
  std::set<std::string> seen;
  std::string current;
  for (size_t i = 0; i <= upTo; ++i) {
    const std::string item = r.lines[i].o["phase"].toString().toStdString() + " " + r.lines[i].o["item"].toString().toStdString();
    if (item.size() < 5 || item.compare(item.size() - 4, 4, ".lzh") != 0) continue;
    seen.insert(item);
    current = item;
  }
  return seen.empty() ? 0 : seen.size() - 1;
}

void report(const Run& r, const std::string& logDir) {
  if (!logDir.empty()) std::ofstream(logDir + "/" + r.label.substr(0, 1) + ".jsonl") << r.log;
  std::printf("%-44s %7.1f s  exit %d  %4zu lines", r.label.c_str(), r.length, r.rc, r.lines.size());
  if (r.lines.empty()) {
    std::printf("  no reports\n");
    return;
  }
  for (double at : {0.25, 0.5, 0.75}) {
    const double t = at * r.length;
    long k = -1;
    for (size_t i = 0; i < r.lines.size() && r.lines[i].t <= t; ++i) k = static_cast<long>(i);
    std::printf("  |%2.0f%%:", at * 100);
    if (k < 0) {
      std::printf(" no line yet        ");
      continue;
    }
    const Line& l = r.lines[static_cast<size_t>(k)];
    if (l.o["eta_s"].isNull()) std::printf(" eta  -   ");
    else std::printf(" eta %5.2f", (t + l.o["eta_s"].toDouble()) / r.length);
    const size_t done = itemsDone(r, static_cast<size_t>(k));
    if (done == 0 || r.files == 0) std::printf(" files  -  ");
    else std::printf(" files %5.2f", t * static_cast<double>(r.files) / static_cast<double>(done) / r.length);
  }
  std::printf("\n");
}

std::string fileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
  const int years = YearsOption(argc, argv, 10);
  long long rate = 0;
  std::string logDir;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--log") == 0) logDir = argv[i + 1];
  }
  Setup();
  test::EnsureQtApp();
  auto& g = G();
  RunProgramFolder();
  const std::string config = g_root + "config/";
  fs::create_directories(config);
  setenv("VELMO_CONFIG_DIR", config.c_str(), 1);
  test::TestHttpServer server("member", "pass1234");
  auto newHome = [&](const std::string& name) {
    g.gDBDir = freshDbFolder(name);
    g.gLzhDir = g_root + name + "-lzh/";
    fs::create_directories(g.gLzhDir);
    std::ofstream(config + "kova.ini") << "[main]\nDBDir=" << g.gDBDir << "\nLzhDir=" << g.gLzhDir
                                       << "\nUserID=member\nPasswd=pass1234\nKovaHost=" << server.base() << "\n";
  };
  std::printf("load average: %s", ReadFileBytes("/proc/loadavg").c_str());
  std::printf("%-44s %9s  %7s  %10s  predicted end / real length at 25/50/75 %% of the run: model (eta), files\n",
              "run", "length", "", "");

  // ---- (a), (b): update of 20 race days ------------------------------------------
  const std::string work = g_root + "work/";
  fs::create_directories(work);
  std::vector<std::string> days = raceDays(2005);
  days.resize(20);
  std::string secList, kovaList;
  long long bytes = 0;
  for (size_t i = 0; i < days.size(); ++i) {
    fixture::RaceDay day = dayOf(days[i], static_cast<int>(i));
    const std::string sec = fixture::WriteDayArchives(work, {"SEC"}, day).at(0);
    const std::string kova = fixture::WritePackArchive(work, {"KYG", "UKC", "ZEC"}, day);
    server.routes["/member/sec/" + fileName(sec)].body = ReadFileBytes(sec);
    server.routes["/member/kova/" + fileName(kova)].body = ReadFileBytes(kova);
    secList += fileName(sec) + "\r\n";
    kovaList += fileName(kova) + "\r\n";
    bytes += static_cast<long long>(fs::file_size(sec) + fs::file_size(kova));
  }
  server.routes["/member/lst/seclist.txt"].body = secList;
  server.routes["/member/lst/kovalist.txt"].body = kovaList;
  // Default: the fetch takes about 40 s.
  if (rate <= 0) rate = std::max(20000LL, bytes / 40);
  // The server sends chunks of a fiftieth of a second's worth.
  auto throttle = [&](long long bytesPerSecond) {
    for (auto& [path, route] : server.routes) {
      if (path.find("/lst/") != std::string::npos) continue;
      route.delayMs = 20;
      route.chunk = static_cast<int>(std::max(1LL, bytesPerSecond / 50));
    }
  };
  const QStringList update = {"update", "--kinds", "SEC,KOVA", "--from", QString::fromStdString(days.front()), "--to",
                              QString::fromStdString(days.back())};
  std::printf("update: 20 race days, 40 archives, %.1f MB, served at %.0f KB/s\n", bytes / 1e6, rate / 1e3);

  newHome("a");
  throttle(rate);
  Run steady = runCli("(a) update, steady rate", update, 80);
  report(steady, logDir);

  newHome("b");
  throttle(rate);
  // The rate halves once half of the steady run's fetch time has passed.
  double fetchEnd = steady.length;
  for (const auto& l : steady.lines)
    if (l.o["phase"].toString() == "register") {
      fetchEnd = l.t;
      break;
    }
  bool halved = false;
  Run halving = runCli("(b) update, rate halving in the middle", update, 80, [&](double t) {
    if (!halved && t >= fetchEnd / 2) {
      throttle(rate / 2);
      halved = true;
    }
  });
  report(halving, logDir);

  // ---- (c): register a year of D archives ----------------------------------------
  newHome("c");
  std::vector<std::string> year;
  const std::vector<std::string> dKinds = kindsFor("D");
  {
    const std::vector<std::string> yearDays = raceDays(2004);
    for (size_t i = 0; i < yearDays.size(); ++i)
      for (const auto& a : fixture::WriteDayArchives(work + "d/", dKinds, dayOf(yearDays[i], static_cast<int>(i)))) year.push_back(a);
  }
  QStringList reg = {"register", "--mode", "D"};
  for (const auto& a : year) reg << QString::fromStdString(a);
  std::uint64_t yearBytes = 0;
  for (const auto& a : year) yearBytes += fs::file_size(a);
  Run one = runCli("(c) register, a year of D archives", reg, year.size());
  report(one, logDir);
  std::printf("    register: %zu archives, %.1f MB in %.1f s: %.2e s per archive byte\n", year.size(), yearBytes / 1e6,
              one.length, one.length / static_cast<double>(yearBytes));

  // ---- (d): the changeover with years in the past database ----------------------------
  newHome("d");
  {
    QStringList past = {"register", "--mode", "D", "--progress=plain"};
    for (int y = 0; y < years; ++y) {
      const std::vector<std::string> yearDays = raceDays(2014 + y);
      for (size_t i = 0; i < yearDays.size(); ++i)
        for (const auto& a :
             fixture::WriteDayArchives(work + "past" + std::to_string(y) + "/", dKinds, dayOf(yearDays[i], static_cast<int>(i))))
          past << QString::fromStdString(a);
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(QString::fromStdString(ProgramDir() + "velmo-cli"), past);
    p.waitForFinished(-1);
    QStringList week = {"register", "--mode", "T", "--progress=plain"};
    for (int i = 0; i < 2; ++i)
      for (const auto& a : fixture::WriteDayArchives(work + "week/", kindsFor("T"), dayOf(i ? "20250105" : "20250104", i)))
        week << QString::fromStdString(a);
    p.start(QString::fromStdString(ProgramDir() + "velmo-cli"), week);
    p.waitForFinished(-1);
  }
  Run change = runCli("(d) changeover, " + std::to_string(years) + " years in the past database", {"changeover", "--yes"}, 0);
  report(change, logDir);
  Teardown();
  return 0;
}
