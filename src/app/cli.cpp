/*
 * Command-line layer of velmo-cli. It holds a static command registry for usage text, loads
 * settings, and offers argument helpers that remove what they consume from `Args`. It also
 * installs a message-box handler that answers questions on stderr and writes progress in three
 * styles. The progress style is shared by the whole process: set by --progress=, or else chosen on
 * first use from whether stderr is a terminal. `StderrUi` routes reports by that style: Plain
 * drops them, Json prints one object per line, and Line redraws a single bar while printing other
 * text above it.
 */
#include "app/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "common/func.h"
#include "common/json.h"
#include "common/msgbox.h"
#include "startup/platform/applog.h"
#include "startup/settings.h"

namespace velmo::cli {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

// Prints usage for every registered command with that name. An unknown name prints nothing but
// still returns `kExitUsage`.
int Usage(const std::string& command) {
  for (const auto& c : Commands())
    if (c.name == command) std::fprintf(stderr, "usage: velmo-cli %s\n", c.usage.c_str());
  return kExitUsage;
}

bool InitSettings(const std::string& command) {
  // The log is set up before `LoadSettings`, so a settings failure can be written to it.
  AppLog::instance().setLogFile(LogFilePath());
  AppLog::instance().setLogLimit(3000);
  AppLog::instance().setTitle(kAppTitle);
  try {
    LoadSettings();
  } catch (const std::exception& ex) {
    ErrObject e = ErrObject::from(ex);
    WriteLog(e, "velmo-cli " + command, false, true);
    std::fprintf(stderr, "velmo-cli %s: %s\n", command.c_str(), e.description.c_str());
    return false;
  }
  if (G().gDBDir.empty()) {
    std::fprintf(stderr, "velmo-cli %s: DBDir is not set in %s\n", command.c_str(), IniPath().c_str());
    return false;
  }
  // A separator is added so that later joins such as `gDBDir` + "kova_this.mdb" form valid paths.
  G().gDBDir = AddPathSep(G().gDBDir);
  G().gSilent = "0";
  return true;
}

namespace {

bool isYesAnswer(const std::string& line) {
  return line == "y" || line == "Y" || line == "yes" || line == "YES" || line == "Yes" || line == "ok" || line == "OK";
}

}  // namespace

void InstallAnswerer(Args& args) {
  const bool yes = TakeFlag(args, "--yes");
  // OK-only boxes get `vbOK` without asking. `vbYesNo` maps to Yes/No, `vbYesNoCancel` to
  // Yes/Cancel, and any other question to OK/Cancel. No terminal or end of input counts as the
  // negative answer.
  SetMsgBoxHandler([yes](const MsgRequest& r) -> int {
    const bool question = r.buttons != vbOKOnly;
    const int positive = (r.buttons == vbYesNo || r.buttons == vbYesNoCancel) ? vbYes : vbOK;
    const int negative = r.buttons == vbYesNo ? vbNo : vbCancel;
    std::fprintf(stderr, "%s: %s\n", r.title.c_str(), r.text.c_str());
    if (!question) return vbOK;
    if (yes) {
      std::fprintf(stderr, "  -> yes (--yes)\n");
      return positive;
    }
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "  -> no (no terminal to ask; give --yes to answer yes)\n");
      return negative;
    }
    std::fprintf(stderr, "  [y/N] ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line)) return negative;
    return isYesAnswer(line) ? positive : negative;
  });
}

// Takes only the first occurrence. If the name is the last argument, it is removed and `bad` is
// set. An absent option returns "" and leaves `bad` untouched.
std::string TakeOption(Args& args, const std::string& name, bool& bad) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) {
      bad = true;
      args.erase(args.begin() + static_cast<long>(i));
      return "";
    }
    std::string v = args[i + 1];
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    return v;
  }
  return "";
}

bool TakeFlag(Args& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

std::string DatabasePathOf(const std::string& which) {
  if (which.empty() || which == "this") return G().gDBDir + "kova_this.mdb";
  if (which == "data") return G().gDBDir + "kova_data.mdb";
  if (which == "code") return G().gDBDir + "kova_code.mdb";
  // Any other name counts as a path only if it contains "/" or is longer than four characters. So
  // "x.db" gives "", while "/a/x.db" is returned as given.
  if (which.find('/') != std::string::npos || which.size() > 4) return which;
  return "";
}

namespace {

std::optional<ProgressStyle>& chosenStyle() {
  static std::optional<ProgressStyle> s;
  return s;
}

int terminalWidth() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 20) return w.ws_col;
  return 80;
}

// Bytes of `s` that hold at most `columns` display columns (a wide character,
// three bytes of UTF-8 from U+0800 up, takes two).
size_t fitColumns(const std::string& s, int columns) {
  size_t i = 0;
  int used = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The byte length comes from the lead byte. A sequence cut off at the string's end stops the
    // count. For example, "ab登録" in 5 columns returns 5 bytes, because 録 would make 6 columns.
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const int w = len >= 3 ? 2 : 1;
    if (used + w > columns || i + len > s.size()) break;
    used += w;
    i += len;
  }
  return i;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

bool TakeProgressOption(Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Removes every --progress= argument; the last valid one sets the style. The `--i` re-checks
    // the argument that moved into this slot. An unknown value returns false after removing it and
    // leaves later ones untouched.
    if (args[i].rfind("--progress=", 0) != 0) continue;
    const std::string v = args[i].substr(11);
    args.erase(args.begin() + static_cast<long>(i));
    if (v == "json") SetProgressStyle(ProgressStyle::Json);
    else if (v == "line") SetProgressStyle(ProgressStyle::Line);
    else if (v == "plain") SetProgressStyle(ProgressStyle::Plain);
    else return false;
    --i;
  }
  return true;
}

ProgressStyle CurrentProgressStyle() {
  // Chosen once on first use and then kept unless `SetProgressStyle` replaces it.
  if (!chosenStyle()) chosenStyle() = isatty(STDERR_FILENO) ? ProgressStyle::Line : ProgressStyle::Plain;
  return *chosenStyle();
}

void SetProgressStyle(ProgressStyle style) { chosenStyle() = style; }

std::string ProgressJson(const ProgressReport& r) {
  std::string j = "{\"done\":" + std::to_string(r.done);
  j += ",\"total\":" + (r.total ? std::to_string(*r.total) : std::string("null"));
  j += ",\"unit\":" + text::quoteJson(r.unit);
  j += ",\"phase\":" + text::quoteJson(r.phase);
  j += ",\"item\":" + text::quoteJson(r.item);
  j += ",\"elapsed_s\":" + number(r.elapsedSeconds);
  // A negative ETA is written as 0, and an infinite, NaN or absent ETA as null.
  j += ",\"eta_s\":" + (r.etaSeconds && std::isfinite(*r.etaSeconds) ? number(std::max(0.0, *r.etaSeconds)) : "null");
  return j + "}";
}

std::string ProgressLine(const ProgressReport& r, int width) {
  const auto f = r.fraction();
  constexpr int kBar = 24;
  std::string line;
  if (f) {
    // For example, f = 0.5 gives "50% " and a bar of 12 '#' then 12 '-'.
    const int pct = static_cast<int>(std::floor(*f * 100));
    char head[8];
    std::snprintf(head, sizeof head, "%3d%% ", pct);
    line = head;
    const int full = static_cast<int>(std::floor(*f * kBar));
    line += "[" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(kBar - full), '-') + "]";
  } else {
    // No total yet: a busy bar, never a figure.
    const int at = static_cast<int>(r.elapsedSeconds * 4) % (kBar - 2);
    line = "  ?% [" + std::string(static_cast<size_t>(at), '-') + "<=>" + std::string(static_cast<size_t>(kBar - 3 - at), '-') + "]";
  }
  std::string left = f && *f >= 1 ? "完了" : RemainingText(r.etaSeconds);
  if (left.empty()) left = f ? "残り時間を計算中" : "全体の量を確認中";
  std::string item = r.phase.empty() ? r.item : r.phase + (r.item.empty() ? "" : " " + r.item);
  // The time left stays whole at the end; the item gives way.
  const int leftCols = static_cast<int>(left.size()) * 2 / 3 + 1;
  const int room = width - 1 - static_cast<int>(line.size()) - 2 - leftCols;
  if (room > 3 && !item.empty()) line += " " + item.substr(0, fitColumns(item, room));
  return line + " " + left;
}

StderrUi::~StderrUi() {
  // Ends the drawn bar line, so later output starts on a fresh line.
  if (drawn_) std::fputs("\n", stderr);
}

void StderrUi::print(const std::string& text) {
  // Clears the bar, prints the text on its own line, then draws the bar again below it.
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (drawn_) redraw();
}

void StderrUi::say(const std::string& text) { print(text); }

void StderrUi::redraw() {
  std::string line = ProgressLine(last_, terminalWidth());
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void StderrUi::progress(const ProgressReport& report) {
  switch (CurrentProgressStyle()) {
    case ProgressStyle::Plain:
      return;
    case ProgressStyle::Json:
      std::fprintf(stderr, "%s\n", ProgressJson(report).c_str());
      std::fflush(stderr);
      return;
    case ProgressStyle::Line:
      last_ = report;
      redraw();
      return;
  }
}

void StderrUi::setStatusText(const std::string& text) {
  // Only stores the text. Because `status_` now holds it, a later `setStatus` with the same text
  // prints nothing.
  if (drawn_) {
    // The file being registered shows in the line's item.
    status_ = text;
    return;
  }
  setStatus(text);
}

void StderrUi::setStatus(const std::string& text) {
  if (text.empty() || text == status_) return;
  status_ = text;
  print(text);
}

void StderrUi::setBusyText(const std::string& text) {
  if (text.empty() || text == busy_) return;
  busy_ = text;
  print(text);
}


}  // namespace velmo::cli
