// The progress of registering archives, in archive bytes: an archive's size is
// known before it is unpacked, and the time its registration takes follows it
// closely. Within an archive the share of its data files registered so far
// moves the figure on.
//
//   ProgressModel m(ui, "bytes");
//   int phase = m.addPhase("register", ArchiveBytes(paths), kRegisterSecondsPerByte);
//   for (...) { ArchiveProgress p(m, phase, path); regMain(path, ...); }
//   m.finish();
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/progressmodel.h"
#include "registration/driver.h"
#include "startup/platform/worktick.h"

namespace velmo {

// Seconds to register one byte of a provider archive on a typical machine
// (measured by velmo-bench-progress: a year of D archives, batched).
constexpr double kRegisterSecondsPerByte = 2.0e-6;

// The bytes of the archives (a missing one counts nothing).
std::uint64_t ArchiveBytes(const std::vector<std::string>& paths);
std::uint64_t ArchiveBytes(const std::string& path);

// One archive's registration in a phase of the model: it becomes the current
// item; the driver's reports of its files move the phase's work done, and at
// the end (whether it registered or not) the whole archive counts as done.
// A file whose statements run for seconds still refreshes the report (the
// engine's tick).
class ArchiveProgress {
 public:
  ArchiveProgress(ProgressModel& model, int phase, const std::string& path);
  ~ArchiveProgress();
  ArchiveProgress(const ArchiveProgress&) = delete;
  ArchiveProgress& operator=(const ArchiveProgress&) = delete;

 private:
  ProgressModel& model_;
  std::uint64_t base_ = 0;
  std::uint64_t bytes_;
  RegisterObserverScope watch_;
  db::WorkTickScope tick_;
};

}  // namespace velmo
