// The unattended update: kinds from the catalogue, list files and ranges,
// registration order, filing, counts and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/func.h"
#include "common/globals.h"
#include "download/lastrun.h"
#include "download/update.h"
#include "tests/testenv.h"
#include "tests/testhttp.h"
#include "tools/fixture/fixture.h"

using namespace velmo;
using velmo::test::TestHome;

namespace {

const std::string kHost = "http://www.kova.example/";

// Serves files by path on the default host: missing ones are not found, a
// body "FAIL" fails the fetch.
class FakeHost {
 public:
  // Bodies keyed by host-relative path. The body "FAIL" is not written out but makes the fetch
  // fail.
  std::map<std::string, std::string> files;
  // Every path asked for, in order, including the ones that are missing or fail, so tests can
  // check the order of fetches.
  std::vector<std::string> requests;
  // Stands in for the fetch that RunUpdate calls. It reads the URL from G().gDataURL, writes the
  // body to G().gDataPath, and both stores the code in G().gFetchResult and returns it: -2 not
  // found, -1 failed, 1 fetched.
  int operator()() {
    std::string path = G().gDataURL.substr(kHost.size());
    requests.push_back(path);
    auto it = files.find(path);
    // In the tests, the archive of the kind without a list file (TYB…) is never served, so it ends
    // up counted as not found.
    if (it == files.end()) return G().gFetchResult = -2;
    if (it->second == "FAIL") return G().gFetchResult = -1;
    WriteFileBytes(G().gDataPath, it->second);
    return G().gFetchResult = 1;
  }
};

// Serves a SEC list naming three days and a KOVA list naming one; the tests pick days by range.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One course × 2 races × 4 runners gives 8 runners, the count later expected in the database.
    day.courses = {"06"};
    day.races = 2;
    day.runners = 4;
    // CRLF endings here and a bare LF in the KOVA list, so both line endings are parsed. The 0305
    // and 0313 entries fall outside most ranges.
    host.files["member/lst/seclist.txt"] = "SEC050305.lzh\r\nSEC050312.lzh\r\nSEC050313.lzh\r\n";
    host.files["member/sec/SEC050305.lzh"] = ReadFileBytes(fixture::WriteDayArchives(h.work, {"SEC"}, old()).at(0));
    host.files["member/sec/SEC050312.lzh"] = ReadFileBytes(fixture::WriteDayArchives(h.work, {"SEC"}, day).at(0));
    // Served under an archive name but not an archive, so registering it fails.
    host.files["member/sec/SEC050313.lzh"] = "LZH? no, just some bytes";
    host.files["member/lst/kovalist.txt"] = "KOVA050312.lzh\n";
    host.files["member/kova/KOVA050312.lzh"] = ReadFileBytes(fixture::WritePackArchive(h.work, {"KYG", "UKC"}, day));
  }
  // A copy of the fixture day moved a week earlier, so SEC050305 holds records dated to match its
  // name.
  fixture::RaceDay old() const {
    fixture::RaceDay d = day;
    d.date = "20050305";
    return d;
  }
  // Asks for SEC, KOVA and TYBR. TYBR has no list file served, so its archive is asked for by
  // name. downloadOnly fetches and files without registering.
  UpdateSummary run(const std::string& from, const std::string& to, bool downloadOnly = false) {
    UpdateRequest r;
    r.kinds = {"SEC", "KOVA", "TYBR"};
    r.from = from;
    r.to = to;
    r.downloadOnly = downloadOnly;
    // The lambda forwards to host, so every fetch of the run is recorded in host.requests.
    return RunUpdate(r, NullCommandUi(), [this] { return host(); });
  }
  TestHome h;
  FakeHost host;
  fixture::RaceDay day;
};

}  // namespace

TEST(UpdateKinds, TheModesUsualSetInCatalogueOrder) {
  TestHome h;
  // The usual set of mode "T" comes in catalogue order, with KOVA first.
  auto t = UpdateKinds("T");
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "KOVA");
  EXPECT_NE(std::find(t.begin(), t.end(), "TYBR"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "BAB"), t.end());  // a single kind, not the usual set
  auto d = UpdateKinds("D");
  EXPECT_EQ(std::find(d.begin(), d.end(), "TYBR"), d.end());  // this week only
  EXPECT_NE(std::find(d.begin(), d.end(), "SEC"), d.end());

  // 20000229 is valid because 2000 is a leap year, while 20050230 and month 13 are rejected.
  for (const char* good : {"20050312", "20000229", "20261231"}) EXPECT_TRUE(IsDate8(good)) << good;
  for (const char* bad : {"2005031", "20050230", "2005-03-1", "20051301", ""}) EXPECT_FALSE(IsDate8(bad)) << bad;
}

TEST_F(UpdateTest, RegistersTheRangePackFirstAndFilesTheArchives) {
  UpdateSummary s = run("20050312", "20050312");
  // Only SEC050312 and KOVA050312 fall in the one-day range; the 0305 and 0313 entries are skipped
  // without a request.
  EXPECT_EQ(s.fetched, 2);
  EXPECT_EQ(s.registered, 2);
  EXPECT_EQ(s.failed, 0);
  EXPECT_EQ(s.notFound, 1);  // TYB050312.lzh of the kind without a list file
  // Each of SEC, KYG and UKC contributes at least 8 rows, so the total is more than 24.
  EXPECT_GT(s.rows, 8 + 8 + 8);
  EXPECT_EQ(UpdateExitCode(s), 0);
  // The list files first (they name the work), then the archives.
  EXPECT_EQ(host.requests, (std::vector<std::string>{"member/lst/seclist.txt", "member/lst/kovalist.txt",
                                                      "member/sec/SEC050312.lzh", "member/kova/KOVA050312.lzh",
                                                      "member/tybr/TYB050312.lzh"}));
  EXPECT_TRUE(FileExists(h.lzhDir + "SEC050312.lzh"));
  EXPECT_TRUE(FileExists(h.lzhDir + "KOVA050312.lzh"));
  // After filing, the download folder holds nothing that matches "*".
  EXPECT_TRUE(ListFiles(G().gDwnDir + "*").empty());
  const std::string log = h.logText();
  // The KOVA pack is registered before SEC, although the SEC list was fetched first.
  EXPECT_LT(log.find("データ登録開始[KOVA050312.lzh]"), log.find("データ登録開始[SEC050312.lzh]"));
  // 1 course × 2 races × 4 runners = 8.
  EXPECT_EQ(h.sqlite("kova_this.mdb", "select count(*) from T競走馬データ;"), "8\n");
  EXPECT_TRUE(h.messages.empty());  // nothing asked
  const std::string json = UpdateJson(s);
  // rfind(prefix, 0) == 0 is a starts-with test; the rows_written value is left open.
  EXPECT_EQ(json.rfind("{\"fetched\":2,\"registered\":2,\"failed\":0,\"not_found\":1,\"rows_written\":", 0), 0u) << json;
}

TEST_F(UpdateTest, ABadArchiveFailsTheRunAndIsKeptAside) {
  // SEC050313 is listed and fetched but is no archive, so fetched is 1 and failed is 1, which
  // gives exit code 1.
  UpdateSummary s = run("20050313", "20050313");
  EXPECT_EQ(s.fetched, 1);
  EXPECT_EQ(s.registered, 0);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(UpdateExitCode(s), 1);
  EXPECT_FALSE(FileExists(h.lzhDir + "SEC050313.lzh"));
  // The unusable archive is set aside under failed/ in the download folder instead of being filed
  // in the archive folder.
  EXPECT_TRUE(FileExists(G().gDwnDir + "failed/SEC050313.lzh"));

  // A fetch that fails counts as a failure too.
  host.files["member/tybr/TYB050312.lzh"] = "FAIL";
  // SEC and KOVA of that day still download, but one failed fetch is enough for exit code 1.
  s = run("20050312", "20050312", true);
  EXPECT_EQ(s.failed, 1);
  EXPECT_EQ(UpdateExitCode(s), 1);
}

TEST_F(UpdateTest, AListedNameThatIsNoArchiveFailsTheRun) {
  host.files["member/lst/seclist.txt"] = "SEC050312.lha\r\n";
  // Same bytes as the good archive, so the rejection comes from the listed name alone.
  host.files["member/sec/SEC050312.lha"] = host.files["member/sec/SEC050312.lzh"];
  for (bool downloadOnly : {false, true}) {
    SCOPED_TRACE(downloadOnly);
    host.requests.clear();
    UpdateRequest r;
    r.kinds = {"SEC"};
    r.from = r.to = "20050312";
    r.downloadOnly = downloadOnly;
    UpdateSummary s = RunUpdate(r, NullCommandUi(), [this] { return host(); });
    EXPECT_EQ(s.fetched, 0);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(UpdateExitCode(s), 1);
    // The name is rejected before any fetch, in both modes: only the list file is requested.
    EXPECT_EQ(host.requests, std::vector<std::string>{"member/lst/seclist.txt"});
    EXPECT_FALSE(FileExists(h.lzhDir + "SEC050312.lha"));
  }
  // The log names the rejected file.
  EXPECT_NE(h.logText().find("[SEC050312.lha]"), std::string::npos);
}

TEST_F(UpdateTest, TheDownloadFoldersOfKilledRunsAreRemoved) {
  // A run that was killed leaves its folder; one of a live process stays.
  pid_t dead = fork();
  // The child exits at once and is reaped, so its pid names a process that no longer runs, while
  // getppid() gives one that does.
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string deadDir = G().gDwnDir + "update-" + std::to_string(dead) + "/";
  const std::string liveDir = G().gDwnDir + "update-" + std::to_string(getppid()) + "/";
  for (const auto& d : {deadDir, liveDir}) {
    ASSERT_TRUE(MakeDirAll(d));
    WriteFileBytes(d + "SEC050312.lzh.part", "half");
  }
  // A day with nothing published; the stale folder is removed anyway.
  run("20050320", "20050320");
  EXPECT_FALSE(FileExists(deadDir + "SEC050312.lzh.part"));
  EXPECT_FALSE(std::filesystem::exists(deadDir));
  EXPECT_TRUE(FileExists(liveDir + "SEC050312.lzh.part"));
  // The live process's folder is left by the run, so the test removes it itself.
  std::filesystem::remove_all(liveDir);
}

TEST_F(UpdateTest, NothingPublishedAndDownloadOnly) {
  // Neither day is in any list; only the TYB archive of each day is tried, giving 2 not found and
  // exit code 3 for a run that fetched nothing.
  UpdateSummary s = run("20050320", "20050321");
  EXPECT_EQ(s.fetched, 0);
  EXPECT_EQ(s.notFound, 2);  // TYB050320.lzh and TYB050321.lzh
  EXPECT_EQ(UpdateExitCode(s), 3);

  // 0301–0312 covers SEC050305, SEC050312 and KOVA050312, which makes 3. SEC050313 lies beyond the
  // end of the range.
  s = run("20050301", "20050312", true);
  EXPECT_EQ(s.fetched, 3);
  EXPECT_EQ(s.registered, 0);
  EXPECT_EQ(s.rows, 0);
  EXPECT_EQ(UpdateExitCode(s), 0);
  for (const char* n : {"SEC050305.lzh", "SEC050312.lzh", "KOVA050312.lzh"}) EXPECT_TRUE(FileExists(h.lzhDir + n)) << n;
  // Download-only files the archives but writes no rows.
  EXPECT_EQ(h.sqlite("kova_this.mdb", "select count(*) from T競走馬データ;"), "0\n");
}

namespace {

using test::CliRun;
CliRun runCli(const QStringList& args) { return test::RunCliServing(args); }

// kova.ini of the test home with the member's password and the test server as the host.
void WriteHostIni(const TestHome& h, const test::TestHttpServer& server, const std::string& password) {
  // Rewritten on each call, so a changed password takes effect on the next CLI run.
  std::ofstream f(h.config + "kova.ini");
  f << "[main]\nDBDir=" << h.dbDir << "\nLzhDir=" << h.lzhDir << "\nUserID=member\nPasswd=" << password
    << "\nKovaHost=" << server.base() << "\n";
}

}  // namespace

TEST(UpdateCommand, RegistersADayFromTheHostUnattended) {
  test::EnsureQtApp();
  TestHome h;
  test::TestHttpServer server("member", "pass1234");
  fixture::RaceDay day;
  day.courses = {"06", "07"};
  day.races = 3;
  day.runners = 5;
  server.routes["/member/lst/kovalist.txt"].body = "KOVA050305.lzh\r\nKOVA050312.lzh\r\n";
  server.routes["/member/kova/KOVA050312.lzh"].body =
      ReadFileBytes(fixture::WritePackArchive(h.work, {"KYG", "UKC", "ZEC"}, day));
  server.routes["/member/lst/seclist.txt"].body = "SEC050312.lzh\r\n";
  server.routes["/member/sec/SEC050312.lzh"].body = ReadFileBytes(fixture::WriteDayArchives(h.work, {"SEC"}, day).at(0));
  auto ini = [&](const std::string& password) { WriteHostIni(h, server, password); };
  ini("pass1234");

  // Expected: SEC and KOVA fetched, and TYB050312 not found because TYBR has no list route.
  CliRun r = runCli({"update", "--kinds", "SEC,KOVA,TYBR", "--from", "20050312", "--json"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"fetched\":2,\"registered\":2,\"failed\":0,\"not_found\":1,\"rows_written\":", 0), 0u) << r.out;
  // The JSON summary is the only output line on stdout.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  // The offset 14 skips `rows_written":` (12 + 2 characters) to reach the number.
  const long long rows = std::stoll(r.out.substr(r.out.find("rows_written") + 14));
  EXPECT_GT(rows, 30 * 3);  // KYG, UKC and SEC rows at least
  // 2 courses × 3 races × 5 runners = 30.
  EXPECT_EQ(h.sqlite("kova_this.mdb", "select count(*) from T競走馬データ;"), "30\n");
  EXPECT_TRUE(FileExists(h.lzhDir + "KOVA050312.lzh"));
  EXPECT_TRUE(FileExists(h.lzhDir + "SEC050312.lzh"));
  // Progress goes to stderr, numbered across the archives, with the KOVA pack first.
  EXPECT_NE(r.err.find("[1/2] KOVA050312.lzh"), std::string::npos) << r.err;

  // Nothing in the range: exit 3. Wrong credentials: exit 1, nothing registered.
  r = runCli({"update", "--kinds", "SEC", "--from", "20050319", "--to", "20050320", "--json"});
  // SEC has a list file, so days missing from it are not counted as not found: not_found stays 0.
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_EQ(r.out.rfind("{\"fetched\":0,\"registered\":0,\"failed\":0,\"not_found\":0,", 0), 0u) << r.out;
  // The server accepts only member/pass1234, so the list fetch fails, which yields exit code 1 and
  // failed 1.
  ini("wrong");
  r = runCli({"update", "--kinds", "SEC", "--from", "20050312", "--json"});
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.out.find("\"failed\":1"), std::string::npos) << r.out;

  // Usage errors exit with 2: a 7-digit date, a start after the end, an unknown mode, and --kinds
  // without a value.
  for (const auto& bad : std::vector<QStringList>{{"update", "--from", "2005031"},
                                                  {"update", "--from", "20050313", "--to", "20050312"},
                                                  {"update", "--mode", "X"},
                                                  {"update", "--kinds"}})
    EXPECT_EQ(runCli(bad).rc, 2) << bad.join(' ').toStdString();
}

// --record (the scheduled runs) keeps the run's result: a good run its summary
// line and no reason, a failed one the first failure; a later good run clears it.
TEST(UpdateCommand, RecordKeepsTheLastRunsResult) {
  test::EnsureQtApp();
  TestHome h;
  test::TestHttpServer server("member", "pass1234");
  fixture::RaceDay day;
  day.races = 2;
  day.runners = 4;
  server.routes["/member/lst/seclist.txt"].body = "SEC050312.lzh\r\n";
  server.routes["/member/sec/SEC050312.lzh"].body = ReadFileBytes(fixture::WriteDayArchives(h.work, {"SEC"}, day).at(0));
  auto ini = [&](const std::string& password) { WriteHostIni(h, server, password); };
  // The recorded run field is taken from this variable, as checked below.
  setenv("VELMO_RUN_ID", "run1", 1);
  // The destructor clears the variable even when an ASSERT ends the test early.
  struct Unset {
    ~Unset() { unsetenv("VELMO_RUN_ID"); }
  } unset;
  struct Step {
    const char* password;
    int rc;
    const char* summary;
    const char* reason;
  } steps[] = {{"wrong", 1, "fetched 0, registered 0, failed 1", "seclist.txt"},
               {"pass1234", 0, "fetched 1, registered 1, failed 0, not found 0", ""}};
  for (const auto& st : steps) {
    ini(st.password);
    CliRun r = runCli({"update", "--kinds", "SEC", "--from", "20050312", "--record"});
    EXPECT_EQ(r.rc, st.rc) << r.err;
    std::optional<LastRun> last = ReadLastRun();
    ASSERT_TRUE(last) << st.password;
    EXPECT_EQ(last->exitCode, st.rc);
    EXPECT_EQ(last->run, "run1");
    // The run time is kept as a fixed-width text of 19 characters.
    EXPECT_EQ(last->time.size(), 19u) << last->time;
    EXPECT_EQ(last->summary.rfind(st.summary, 0), 0u) << last->summary;
    if (*st.reason) EXPECT_NE(last->reason.find(st.reason), std::string::npos) << last->reason;
    else EXPECT_EQ(last->reason, "");
    // LastRunFailed agrees with the recorded exit code of 1.
    EXPECT_EQ(LastRunFailed(*last), st.rc == 1);
  }
  // Without --record nothing is written.
  std::filesystem::remove(LastRunPath());
  // With the file removed, a good run without --record leaves no last-run record.
  EXPECT_EQ(runCli({"update", "--kinds", "SEC", "--from", "20050312"}).rc, 0);
  EXPECT_FALSE(ReadLastRun());
}
