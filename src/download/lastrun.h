// The result of the last unattended update, kept in the settings folder
// (lastrun.txt) by "velmo-cli update --record": when it ended, its exit code, its
// summary line and the reason of a failure. "velmo-cli schedule status" shows
// it; the main screen shows a failure as a banner until the member has seen it.
#pragma once
#include <optional>
#include <string>

namespace velmo {

struct LastRun {
  std::string time;     // local time the run ended, "yyyy/mm/dd hh:mm:ss"
  int exitCode = 0;     // the exit code of velmo-cli update (-1: it did not end by itself)
  std::string summary;  // "fetched 2, registered 1, failed 1, …"
  std::string reason;   // why it failed (the first failure); empty for a good run
  std::string run;      // the run's identity (systemd's invocation ID, or the wrapper's)
  bool seen = false;    // the member closed the main screen's banner of this failure
};

// Where the record lives: lastrun.txt in the settings folder.
std::string LastRunPath();
// The record; empty when there is none (or it cannot be read).
std::optional<LastRun> ReadLastRun();
// Writes the record in place of the last one (written whole, then renamed);
// false when it cannot be written.
bool WriteLastRun(const LastRun& run);
// True for a run that failed: any exit code but 0 and 3 (nothing published).
bool LastRunFailed(const LastRun& run);
// Marks the failure as seen by the member; false when it cannot be written.
bool MarkLastRunSeen();

}  // namespace velmo
