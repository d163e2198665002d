// How far a long command is and how long it will still take, as every face
// shows it: the busy window and the status bar, the terminal line, and the JSON
// lines of --progress=json. The command's progress model fills it; the faces
// only draw it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace velmo {

struct ProgressReport {
  // Work done and work total over the whole command, across its phases, in
  // `unit`. `done` never goes back. `total` is empty while it is not known (a
  // list file still downloading): a face then shows a busy bar, never a figure.
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::string unit;   // "bytes", "rows", "pages"
  std::string phase;  // the current phase: "fetch", "register", "move", "copy" …
  std::string item;   // the current item: an archive name, a table
  double elapsedSeconds = 0;
  std::optional<double> etaSeconds;  // the time still to go; empty while unknown

  // The fraction done, 0..1; empty while the total is unknown.
  std::optional<double> fraction() const;
};

// "残り約N分" from a minute up, "残り約N秒" below it (N rounded up); empty
// when the time left is not known.
std::string RemainingText(const std::optional<double>& seconds);

}  // namespace velmo
