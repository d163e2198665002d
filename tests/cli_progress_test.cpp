// velmo-cli's faces of a command's progress: the line a terminal shows, redrawn
// in place, and the JSON lines of --progress=json read from a real update
// against the local test server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>
#include <sstream>

#include "common/func.h"
#include "tests/testenv.h"
#include "tests/testhttp.h"
#include "tools/fixture/fixture.h"

using namespace velmo;
using velmo::test::TestHome;

namespace {

void writeIni(const TestHome& h, const std::string& host = "") {
  std::ofstream f(h.config + "kova.ini");
  f << "[main]\nDBDir=" << h.dbDir << "\nLzhDir=" << h.lzhDir << "\nUserID=member\nPasswd=pass1234\n";
  if (!host.empty()) f << "KovaHost=" << host << "\n";
}

// Runs velmo-cli with a pseudo-terminal as its standard input, output and
// error; everything it draws, and its exit code.
std::string runOnTerminal(const std::vector<std::string>& args, int& rc) {
  std::vector<char*> argv;
  std::string exe = test::BuildHome() + "velmo-cli";
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The JSON progress lines of standard error, parsed; other lines are skipped.
std::vector<QJsonObject> progressLines(const std::string& err, std::vector<std::string>* raw = nullptr) {
  std::vector<QJsonObject> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '{') continue;
    QJsonParseError e{};
    QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(line), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << line;
    out.push_back(d.object());
    if (raw) raw->push_back(line);
  }
  return out;
}

}  // namespace

TEST(CliProgress, ATerminalGetsOneLineRedrawnInPlace) {
  test::EnsureQtApp();
  TestHome h;
  writeIni(h);
  std::vector<std::string> args = {"register", "--mode", "T"};
  for (const char* date : {"20050305", "20050312", "20050319"}) {
    fixture::RaceDay day;
    day.date = date;
    day.courses = {"06"};
    day.races = 4;
    day.runners = 6;
    args.push_back(fixture::WriteDayArchives(h.work, {"SEC"}, day).at(0));
  }
  int rc = -1;
  const std::string out = runOnTerminal(args, rc);
  ASSERT_EQ(rc, 0) << out;
  // The line is drawn over itself ("\r", cleared to the end), never scrolled.
  EXPECT_NE(out.find("\r\x1b[K"), std::string::npos) << out;
  const size_t last = out.rfind("\r\x1b[K");
  const std::string end = out.substr(last + 4);
  EXPECT_EQ(end.rfind("100% [########################]", 0), 0u) << end;
  EXPECT_NE(end.find("完了"), std::string::npos) << end;
  EXPECT_NE(out.find("残り約"), std::string::npos) << out;
  // Each archive's line of its own stands above the progress line.
  for (const char* name : {"SEC050305.lzh", "SEC050312.lzh", "SEC050319.lzh"}) {
    const size_t at = out.find(std::string(name) + ": registered");
    ASSERT_NE(at, std::string::npos) << name << "\n" << out;
    const size_t start = out.rfind('\n', at);
    EXPECT_EQ(out.substr(start + 1, 4), "\r\x1b[K") << name;
  }
  // Drawn lines hold the current item and a figure: "NN% [###---] register SEC…".
  std::regex drawn("\\r\\x1b\\[K +[0-9]{1,3}% \\[[#-]{24}\\] register SEC05031[29]\\.lzh ");
  EXPECT_TRUE(std::regex_search(out, drawn)) << out;
  // The file-by-file status lines of a plain run do not scroll the terminal.
  EXPECT_EQ(out.find("登録中("), std::string::npos) << out;
  // The terminal's line stays on request too when standard error is no terminal;
  // a bad style is a usage error.
  test::CliRun plain = test::RunCliServing({"register", "--progress=plain", QString::fromStdString(args.back())});
  EXPECT_EQ(plain.rc, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find('{'), std::string::npos) << plain.err;
  EXPECT_EQ(test::RunCliServing({"register", "--progress=fancy", "x.lzh"}).rc, 2);
}

TEST(CliProgress, TheJsonLinesOfAnUpdateCountTheWholeCommand) {
  test::EnsureQtApp();
  TestHome h;
  test::TestHttpServer server("member", "pass1234");
  std::string secList, kovaList;
  for (const char* date : {"20050305", "20050306", "20050312", "20050313"}) {
    fixture::RaceDay day;
    day.date = date;
    day.courses = {"06", "07"};
    day.races = 6;
    day.runners = 10;
    const std::string sec = fixture::WriteDayArchives(h.work, {"SEC"}, day).at(0);
    const std::string kova = fixture::WritePackArchive(h.work, {"KYG", "UKC"}, day);
    for (const auto& [path, folder, list] :
         {std::tuple{sec, "sec", &secList}, std::tuple{kova, "kova", &kovaList}}) {
      test::Route& r = server.routes["/member/" + std::string(folder) + "/" + FileNamePart(path)];
      r.body = ReadFileBytes(path);
      // About 100 KB/s: the fetch takes a few seconds and reports as it goes.
      r.chunk = 2000;
      r.delayMs = 20;
      *list += FileNamePart(path) + "\r\n";
    }
  }
  server.routes["/member/lst/seclist.txt"].body = secList;
  server.routes["/member/lst/kovalist.txt"].body = kovaList;
  writeIni(h, server.base());

  test::CliRun r = test::RunCliServing(
      {"update", "--kinds", "SEC,KOVA", "--from", "20050305", "--to", "20050313", "--progress=json", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  std::vector<std::string> raw;
  const auto lines = progressLines(r.err, &raw);
  ASSERT_GE(lines.size(), 10u) << r.err;
  // The exact form, field by field.
  std::regex form(
      "\\{\"done\":[0-9]+,\"total\":([0-9]+|null),\"unit\":\"bytes\",\"phase\":\"(fetch|register)\","
      "\"item\":\"[^\"]*\",\"elapsed_s\":[0-9]+\\.[0-9],\"eta_s\":([0-9]+\\.[0-9]|null)\\}");
  for (const auto& l : raw) EXPECT_TRUE(std::regex_match(l, form)) << l;

  double doneBefore = 0, elapsedBefore = 0, longestGap = 0;
  bool sawUnknown = false, sawRegister = false, fetchAfterRegister = false;
  std::set<std::string> items;
  for (const auto& o : lines) {
    const double done = o["done"].toDouble();
    EXPECT_GE(done, doneBefore);  // never back
    doneBefore = done;
    if (o["total"].isNull()) {
      sawUnknown = true;
      EXPECT_TRUE(o["eta_s"].isNull());  // no time left without a total
      EXPECT_FALSE(sawRegister);
    } else {
      EXPECT_LE(done, o["total"].toDouble());
    }
    const std::string phase = o["phase"].toString().toStdString();
    if (phase == "register") sawRegister = true;
    if (phase == "fetch" && sawRegister) fetchAfterRegister = true;
    items.insert(o["item"].toString().toStdString());
    const double elapsed = o["elapsed_s"].toDouble();
    EXPECT_GE(elapsed, elapsedBefore);
    longestGap = std::max(longestGap, elapsed - elapsedBefore);
    elapsedBefore = elapsed;
  }
  EXPECT_TRUE(sawUnknown);  // while the list files came
  EXPECT_TRUE(sawRegister);
  EXPECT_FALSE(fetchAfterRegister);
  // At least once a second, also while an archive comes slowly (one decimal of rounding).
  EXPECT_LE(longestGap, 1.1);
  for (const char* name : {"SEC050305.lzh", "KOVA050313.lzh"}) EXPECT_TRUE(items.count(name)) << name;
  // Once every archive has started, the total is what the command does in the end.
  const QJsonObject& last = lines.back();
  ASSERT_FALSE(last["total"].isNull());
  EXPECT_EQ(last["done"].toDouble(), last["total"].toDouble());
  EXPECT_EQ(last["eta_s"].toDouble(), 0.0);
  double firstFullTotal = -1;
  for (const auto& o : lines)
    if (o["phase"].toString() == "register") {
      firstFullTotal = o["total"].toDouble();
      break;
    }
  EXPECT_EQ(firstFullTotal, last["total"].toDouble());
  // The summary of --json stays alone on standard output.
  EXPECT_EQ(r.out.rfind("{\"fetched\":8,\"registered\":8,\"failed\":0,", 0), 0u) << r.out;
}
