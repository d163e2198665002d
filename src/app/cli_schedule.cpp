// velmo-cli schedule install --at HH:MM [--mode T|D] [--kinds ID,...] [--missing]
// velmo-cli schedule remove
// velmo-cli schedule status
// velmo-cli schedule run [update options]   (the crontab line's wrapper)
// velmo-cli schedule notify                 (the failure unit's command)
// A daily "velmo-cli update --record" as a systemd user timer: the units
// velmo-update.service and velmo-update.timer are written into
// $XDG_CONFIG_HOME/systemd/user/ (~/.config/systemd/user/), then enabled when a
// user systemd is reachable; velmo-update-failed.service is the service's
// OnFailure= unit. Without systemd, the crontab line that does the same is
// printed: "schedule run" runs the update and checks its exit code. A failed
// run is told by "notify": a line in the log, and a desktop notification
// (notify-send) where a session bus answers. The settings folder and program
// folder in use when the schedule is installed (VELMO_CONFIG_DIR, VELMO_HOME)
// are carried into the units. VELMO_SYSTEMCTL names the systemctl program to
// use ("none": never call one).
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/cli.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/func.h"
#include "common/text.h"
#include "download/lastrun.h"
#include "startup/platform/applog.h"

extern char** environ;

namespace velmo::cli {
namespace {

const char* const kService = "velmo-update.service";
const char* const kTimer = "velmo-update.timer";
// What systemd starts when a run of the service fails.
const char* const kFailure = "velmo-update-failed.service";
// The longest a scheduled run may take before systemd stops it.
const char* const kRunTimeLimit = "4h";

std::string unitDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::string base = x && *x ? x : std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/.config";
  return AddPathSep(base) + "systemd/user/";
}

std::string selfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("velmo-cli") : p.string();
}

std::string systemctlProgram() {
  const char* s = std::getenv("VELMO_SYSTEMCTL");
  return s && *s ? s : "systemctl";
}

// Runs the program (looked up on PATH) with the words and waits for it; its
// exit code, -1 when it cannot run or does not end by itself. quiet: its output
// goes to /dev/null.
int runProgram(std::vector<std::string> all, bool quiet) {
  std::vector<char*> argv;
  for (auto& w : all) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs systemctl --user with the words; its exit code (-1 when it cannot run).
int systemctl(const std::vector<std::string>& words, bool quiet) {
  const std::string prog = systemctlProgram();
  if (prog == "none") return -1;
  std::vector<std::string> all = {prog, "--user"};
  all.insert(all.end(), words.begin(), words.end());
  return runProgram(all, quiet);
}

bool userSystemdReachable() { return systemctl({"show-environment"}, true) == 0; }

// True when the value holds a control character (a newline would start a new
// line of the unit file or the crontab).
bool hasControl(const std::string& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A word of a unit file line: quoted when it needs it; "%" doubled (systemd's
// specifiers), and in an ExecStart line "$" doubled too (its variables).
std::string unitWord(const std::string& w, bool exec) {
  std::string out;
  bool plain = !w.empty();
  for (char c : w) {
    if (c == '%') out += "%%";
    else if (c == '$' && exec) out += "$$";
    else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else out += c;
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == ';') plain = false;
  }
  return plain ? out : "\"" + out + "\"";
}

// A word of a shell command line, single-quoted when it needs it; "%" escaped for cron.
std::string shellWord(const std::string& w) {
  bool plain = !w.empty() && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./,:=") ==
                                std::string::npos;
  std::string out;
  for (char c : w) {
    if (c == '\'') out += "'\\''";
    else if (c == '%') out += "\\%";
    else out += c;
  }
  return plain ? out : "'" + out + "'";
}

bool writeFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

struct Schedule {
  std::string at;  // HH:MM
  std::vector<std::string> command;
  std::vector<std::pair<std::string, std::string>> env;
};

// The options of the scheduled "velmo-cli update" (after the word "update").
Schedule makeSchedule(const std::string& at, const std::string& mode, const std::string& kinds, bool missing) {
  Schedule s;
  s.at = at;
  s.command = {selfPath(), "update", "--mode", mode};
  if (!kinds.empty()) {
    s.command.push_back("--kinds");
    s.command.push_back(kinds);
  }
  if (missing) s.command.push_back("--missing");
  s.command.push_back("--json");
  // Each run leaves its result for "schedule status" and the main screen.
  s.command.push_back("--record");
  for (const char* name : {"VELMO_HOME", "VELMO_CONFIG_DIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) s.env.emplace_back(name, std::filesystem::absolute(v).string());
  }
  return s;
}

std::string environmentLines(const Schedule& s) {
  std::string t;
  for (const auto& [k, v] : s.env) t += "Environment=" + unitWord(k + "=" + v, false) + "\n";
  return t;
}

std::string execLine(const std::vector<std::string>& words) {
  std::string t = "ExecStart=";
  for (size_t i = 0; i < words.size(); ++i) t += (i ? " " : "") + unitWord(words[i], true);
  return t + "\n";
}

std::string serviceText(const Schedule& s) {
  std::string t = "[Unit]\nDescription=Velmo: fetch and register the provider's data\n";
  // A failed run (an exit code but 0 and 3, a time-out, a crash) is told.
  t += std::string("OnFailure=") + kFailure + "\n\n[Service]\nType=oneshot\n";
  t += environmentLines(s);
  // Exit 3: nothing was published for the day, which is no failure.
  t += "SuccessExitStatus=3\n";
  // A run that hangs would hold back the next days' runs.
  t += std::string("TimeoutStartSec=") + kRunTimeLimit + "\n";
  return t + execLine(s.command);
}

std::string failureText(const Schedule& s) {
  std::string t = std::string("[Unit]\nDescription=Velmo: tell that a run of ") + kService +
                  " failed\n\n[Service]\nType=oneshot\n";
  t += environmentLines(s);
  return t + execLine({selfPath(), "schedule", "notify"});
}

std::string timerText(const Schedule& s) {
  return "[Unit]\nDescription=Velmo: daily update at " + s.at + "\n\n[Timer]\nOnCalendar=*-*-* " + s.at +
         ":00\nPersistent=true\nUnit=" + kService + "\n\n[Install]\nWantedBy=timers.target\n";
}

// The value holding a control character, named; empty when every value written is clean.
std::string uncleanValue(const Schedule& s) {
  for (const auto& [k, v] : s.env)
    if (hasControl(v)) return k;
  for (const auto& w : s.command)
    if (hasControl(w)) return "the path of velmo-cli";
  if (hasControl(ProgramDir())) return "the program folder";
  return {};
}

// The crontab line runs the update through "schedule run", which checks its exit code.
std::string crontabLine(const Schedule& s) {
  std::string line = text::midChars(s.at, 4, 2) + " " + text::midChars(s.at, 1, 2) + " * * *";
  for (const auto& [k, v] : s.env) line += " " + k + "=" + shellWord(v);
  line += " " + shellWord(s.command[0]) + " schedule run";
  for (size_t i = 2; i < s.command.size(); ++i)
    if (s.command[i] != "--record") line += " " + shellWord(s.command[i]);
  // The folder of update.log is made now: cron's shell opens the file before velmo-cli runs.
  const std::string logDir = WritableDir(UserFolder::State);
  MakeDirAll(logDir);
  return line + " >>" + shellWord(logDir + "update.log") + " 2>&1";
}

bool validTime(const std::string& at) {
  if (at.size() != 5 || at[2] != ':') return false;
  for (int i : {0, 1, 3, 4})
    if (at[i] < '0' || at[i] > '9') return false;
  return std::stoi(at.substr(0, 2)) < 24 && std::stoi(at.substr(3, 2)) < 60;
}

bool validKinds(const std::string& kinds) {
  if (kinds.empty()) return true;
  for (const auto& k : text::split(kinds, ','))
    if (k.empty() || k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) return false;
  return true;
}

int install(Args args) {
  bool bad = false;
  std::string at = TakeOption(args, "--at", bad);
  std::string mode = TakeOption(args, "--mode", bad);
  std::string kinds = TakeOption(args, "--kinds", bad);
  const bool missing = TakeFlag(args, "--missing");
  if (mode.empty()) mode = "T";
  if (bad || !args.empty() || !validTime(at) || (mode != "T" && mode != "D") || !validKinds(kinds))
    return Usage("schedule");
  Schedule s = makeSchedule(at, mode, kinds, missing);
  const std::string dir = unitDir();
  if (const std::string bad = uncleanValue(s); !bad.empty() || hasControl(dir)) {
    std::fprintf(stderr, "velmo-cli schedule: %s holds a control character (a newline, a tab …); nothing written\n",
                 bad.empty() ? "the unit folder" : bad.c_str());
    return kExitFailed;
  }
  if (!MakeDirAll(dir) || !writeFile(dir + kFailure, failureText(s)) || !writeFile(dir + kService, serviceText(s)) ||
      !writeFile(dir + kTimer, timerText(s))) {
    std::fprintf(stderr, "velmo-cli schedule: cannot write the units into %s\n", dir.c_str());
    return kExitFailed;
  }
  std::printf("wrote %s%s, %s and %s (daily at %s; a failed run is told by %s)\n", dir.c_str(), kService, kTimer,
              kFailure, at.c_str(), kFailure);
  if (!userSystemdReachable()) {
    std::printf("no user systemd is reachable; enable the timer later with\n  systemctl --user daemon-reload && "
                "systemctl --user enable --now %s\nor add this line to your crontab (crontab -e):\n%s\n",
                kTimer, crontabLine(s).c_str());
    return kExitOk;
  }
  if (systemctl({"daemon-reload"}, false) != 0 || systemctl({"enable", "--now", kTimer}, false) != 0) {
    std::fprintf(stderr, "velmo-cli schedule: systemctl --user could not enable %s\n", kTimer);
    return kExitFailed;
  }
  std::printf("enabled %s\n", kTimer);
  return kExitOk;
}

int remove(const Args& args) {
  if (!args.empty()) return Usage("schedule");
  const std::string dir = unitDir();
  const bool had = FileExists(dir + kTimer) || FileExists(dir + kService) || FileExists(dir + kFailure);
  const bool systemd = userSystemdReachable();
  if (systemd && had) systemctl({"disable", "--now", kTimer}, false);
  std::error_code ec;
  for (const char* unit : {kTimer, kService, kFailure}) std::filesystem::remove(dir + unit, ec);
  if (FileExists(dir + kTimer) || FileExists(dir + kService) || FileExists(dir + kFailure)) {
    std::fprintf(stderr, "velmo-cli schedule: cannot remove the units from %s\n", dir.c_str());
    return kExitFailed;
  }
  if (systemd && had) systemctl({"daemon-reload"}, false);
  std::printf(had ? "removed %s, %s and %s\n" : "no schedule was installed (%s, %s, %s)\n", kTimer, kService, kFailure);
  if (!systemd)
    std::printf("remove the velmo-cli schedule run line from your crontab too if you added one (crontab -e)\n");
  return kExitOk;
}

// The last run's record: its time, exit code, summary line and a failure's reason.
void printLastRun() {
  const std::optional<LastRun> r = ReadLastRun();
  if (!r) {
    std::printf("last run: none recorded (%s)\n", LastRunPath().c_str());
    return;
  }
  std::printf("last run: %s, exit %d%s\n", r->time.c_str(), r->exitCode,
              LastRunFailed(*r) ? " (failed)" : (r->exitCode == 3 ? " (nothing published)" : ""));
  if (!r->summary.empty()) std::printf("  %s\n", r->summary.c_str());
  if (!r->reason.empty()) std::printf("  reason: %s\n", r->reason.c_str());
}

int status(const Args& args) {
  if (!args.empty()) return Usage("schedule");
  const std::string dir = unitDir();
  if (!FileExists(dir + kTimer) || !FileExists(dir + kService)) {
    std::printf("no schedule installed (%s%s)\n", dir.c_str(), kTimer);
    printLastRun();
    return kExitFailed;
  }
  std::string when, exec;
  for (const auto& l : text::split(ReadFileBytes(dir + kTimer), '\n'))
    if (l.rfind("OnCalendar=", 0) == 0) when = l.substr(11);
  for (const auto& l : text::split(ReadFileBytes(dir + kService), '\n'))
    if (l.rfind("ExecStart=", 0) == 0) exec = l.substr(10);
  std::printf("installed: %s%s\n  when: %s\n  runs: %s\n", dir.c_str(), kTimer, when.c_str(), exec.c_str());
  if (userSystemdReachable()) {
    std::fflush(stdout);
    systemctl({"list-timers", "--all", "--no-pager", kTimer}, false);
  } else {
    std::printf("  no user systemd is reachable: the timer runs only where one is (or use the crontab line)\n");
  }
  std::fflush(stdout);
  printLastRun();
  return kExitOk;
}

// The session bus of the desktop, when one answers: its address (a socket
// that accepts a connection), else empty. DBUS_SESSION_BUS_ADDRESS first, then
// the bus of the user's runtime folder (cron passes no address).
std::string sessionBus() {
  auto answers = [](const std::string& path) {
    struct stat st {};
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path) || stat(path.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode))
      return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  };
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given && *given) {
    const std::string addr = given;
    const size_t p = addr.find("unix:path=");
    if (p == std::string::npos) return addr;  // an abstract socket or TCP: taken as it is given
    std::string path = addr.substr(p + 10);
    path = path.substr(0, path.find_first_of(",;"));
    return answers(path) ? addr : std::string();
  }
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = (run && *run ? std::string(run) : "/run/user/" + std::to_string(getuid())) + "/bus";
  return answers(path) ? "unix:path=" + path : std::string();
}

// What systemd's failure unit is told of the failed run ($MONITOR_SERVICE_RESULT), in words.
std::string failureWords(const std::string& result) {
  if (result == "timeout") return std::string("制限時間(") + kRunTimeLimit + ")を過ぎたため止められました";
  if (result == "signal" || result == "core-dump") return "異常終了しました(" + result + ")";
  return "結果を残さずに終了しました" + (result.empty() ? std::string() : "(" + result + ")");
}

// Tells that the scheduled run `runId` failed with the exit code: the run's
// record (written by the run, or here when it left none), a line in the log and
// on standard error, and a desktop notification where a session bus answers.
void tellFailure(const std::string& runId, int exitCode, const std::string& result) {
  AppLog::instance().setLogFile(LogFilePath());
  std::optional<LastRun> r = ReadLastRun();
  // The run's own record, when it left one; without a name of the run, a failure recorded last.
  const bool own = r && (runId.empty() ? LastRunFailed(*r) : r->run == runId);
  if (!own) {
    LastRun left;
    left.time = LocalTimeText("%Y/%m/%d %H:%M:%S");
    left.exitCode = exitCode;
    left.reason = failureWords(result);
    left.run = runId;
    if (!WriteLastRun(left))
      std::fprintf(stderr, "velmo-cli schedule: cannot write the run's record %s\n", LastRunPath().c_str());
    r = left;
  }
  const std::string what = "自動更新が失敗しました: " + r->time + " 終了コード " + std::to_string(r->exitCode) +
                           (r->reason.empty() ? std::string() : " " + r->reason);
  WriteLog(ErrObject(r->exitCode > 0 ? r->exitCode : 1, what), "velmo-cli schedule", false, true);
  std::fprintf(stderr, "velmo-cli schedule: the scheduled update failed at %s (exit %d): %s\n", r->time.c_str(),
               r->exitCode, r->reason.c_str());
  const std::string bus = sessionBus();
  if (bus.empty()) {
    std::fprintf(stderr, "velmo-cli schedule: no session bus answers; no desktop notification\n");
    return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  std::string body = r->time + " 終了コード " + std::to_string(r->exitCode);
  if (!r->reason.empty()) body += "\n" + r->reason;
  const int rc = runProgram({"notify-send", "--app-name=Velmo", "--urgency=critical",
                             "--icon=" + ProgramDir() + "icons/velmo.png", "Velmo: 自動更新が失敗しました", body},
                            false);
  if (rc != 0) std::fprintf(stderr, "velmo-cli schedule: notify-send did not run (exit %d)\n", rc);
}

// The failure unit: systemd names the failed run's invocation, result and exit status.
int notify(const Args& args) {
  if (!args.empty()) return Usage("schedule");
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string status = env("MONITOR_EXIT_STATUS");
  int code = -1;
  if (!status.empty() && status.find_first_not_of("0123456789") == std::string::npos) code = std::atoi(status.c_str());
  tellFailure(env("MONITOR_INVOCATION_ID"), code, env("MONITOR_SERVICE_RESULT"));
  return kExitOk;
}

// The crontab line's wrapper: runs "velmo-cli update OPTIONS --record" and tells a failure.
int runScheduled(const Args& args) {
  char id[64];
  std::snprintf(id, sizeof id, "cron-%ld-%ld", static_cast<long>(getpid()), static_cast<long>(std::time(nullptr)));
  setenv("VELMO_RUN_ID", id, 1);
  std::vector<std::string> words = {selfPath(), "update"};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back("--record");
  const int rc = runProgram(words, false);
  if (rc != 0 && rc != 3) tellFailure(id, rc, rc < 0 ? "signal" : "exit-code");
  return rc < 0 ? kExitFailed : rc;
}

int run(const Args& given) {
  if (given.empty()) return Usage("schedule");
  Args rest(given.begin() + 1, given.end());
  if (given[0] == "install") return install(rest);
  if (given[0] == "remove") return remove(rest);
  if (given[0] == "status") return status(rest);
  if (given[0] == "run") return runScheduled(rest);
  if (given[0] == "notify") return notify(rest);
  return Usage("schedule");
}

const Registrar reg({"schedule", "schedule install --at HH:MM [--mode T|D] [--kinds ID,...] [--missing] | remove | status | run [UPDATE OPTIONS] | notify",
                     "a daily \"velmo-cli update\" as a systemd user timer (or the crontab line without systemd); "
                     "a failed run is told",
                     run});

}  // namespace
}  // namespace velmo::cli
