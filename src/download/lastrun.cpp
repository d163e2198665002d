/*
 * Keeps the record of the last unattended update as key=value lines in lastrun.txt. ReadLastRun
 * parses those lines back into a LastRun, and WriteLastRun writes all six fields to a ".new" file
 * before renaming it over the record. MarkLastRunSeen reads the record, sets seen and writes it
 * back.
 */
#include "download/lastrun.h"

#include <cstdio>
#include <fstream>

#include "common/func.h"
#include "common/globals.h"
#include "common/text.h"

namespace velmo {

namespace {
// One value per line: a line break in a text would start a field of its own.
std::string oneLine(const std::string& v) {
  std::string out;
  // Each CR or LF becomes a blank, so "a\r\nb" is saved as "a  b" and cannot split into a false
  // key line.
  for (char c : v) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}
}  // namespace

std::string LastRunPath() { return ConfigDir() + "lastrun.txt"; }

std::optional<LastRun> ReadLastRun() {
  if (!FileExists(LastRunPath())) return std::nullopt;
  LastRun r;
  bool any = false;
  // A line without '=' is skipped. An unknown key still counts as content but sets no field.
  for (const auto& line : text::split(ReadFileBytes(LastRunPath()), '\n')) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    any = true;
    if (key == "time") r.time = value;
    else if (key == "exit") r.exitCode = std::atoi(value.c_str());
    else if (key == "summary") r.summary = value;
    else if (key == "reason") r.reason = value;
    else if (key == "run") r.run = value;
    else if (key == "seen") r.seen = value == "1";
  }
  // A file with no key=value line at all is treated like a missing record.
  if (!any) return std::nullopt;
  return r;
}

bool WriteLastRun(const LastRun& r) {
  if (!MakeDirAll(ConfigDir())) return false;
  const std::string path = LastRunPath(), tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "time=" << oneLine(r.time) << "\nexit=" << r.exitCode << "\nsummary=" << oneLine(r.summary)
        << "\nreason=" << oneLine(r.reason) << "\nrun=" << oneLine(r.run) << "\nseen=" << (r.seen ? 1 : 0) << "\n";
    if (!out) return false;
  }
  // The record is replaced only after the new text is fully written, so a failed write leaves the
  // old record in place.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Exit code 3 means nothing was fetched and nothing failed, so it does not count as a failure.
bool LastRunFailed(const LastRun& r) { return r.exitCode != 0 && r.exitCode != 3; }

bool MarkLastRunSeen() {
  std::optional<LastRun> r = ReadLastRun();
  // Without a record there is nothing to mark, and this still reports success.
  if (!r) return true;
  r->seen = true;
  return WriteLastRun(*r);
}

}  // namespace velmo
