// The progress model of a long command. The command declares its phases, each
// with its own amount of work in its own unit (bytes to fetch, bytes to
// register, rows to move, pages to copy) and a prior cost per unit measured
// beforehand; it then reports work as it goes. The model turns that into one
// ProgressReport for the whole command:
//   - done/total: each phase's work weighted by its prior cost and expressed in
//     the unit of the command (the first phase's), so a phase that costs more
//     per unit weighs more. `done` never goes back; `total` is empty while any
//     phase's total is unknown.
//   - eta: for each phase the work still to do over the rate seen in that phase
//     (smoothed over a recent window), or, for a phase not yet seen, over its
//     prior rate scaled by how the phases already seen on the same resource
//     compare with their priors (a slow line says nothing of the disk). Empty
//     until some work has been timed.
// Reports go to the command's face at most every `interval` seconds, and at
// once when a phase starts, an item ends or the command finishes.
// Single-threaded: call it from the thread that runs the command.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"

namespace velmo {

class CommandUi;

class ProgressModel {
 public:
  // Seconds from a fixed point; the steady clock unless a test gives another.
  using Clock = std::function<double()>;
  static double SteadySeconds();

  ProgressModel(CommandUi& ui, std::string unit, Clock clock = SteadySeconds);

  // Declares a phase; returns its number. `secondsPerUnit` is the prior cost of
  // one unit of its work, measured by the benchmarks on a typical machine.
  int addPhase(const std::string& name, std::optional<std::uint64_t> total, double secondsPerUnit);
  // The same on a named resource ("network"); the phases of the other overload
  // share the resource "" (this machine's processor and disk).
  int addPhase(const std::string& name, std::optional<std::uint64_t> total, double secondsPerUnit,
               const std::string& resource);
  // Sets a phase's total once it is known, or revises an estimate of it (up or
  // down). A total below the work already done is raised to it.
  void setTotal(int phase, std::uint64_t total);
  // Adds to a phase's total (an item found on the way: an archive's size).
  void addToTotal(int phase, std::uint64_t more);
  // Makes `phase` the current one; the time from now counts toward it.
  void begin(int phase, const std::string& item = {});
  // Work done in the current phase.
  void add(std::uint64_t units);
  // Sets the current phase's work done to `units` (a running count); never back.
  void setDone(std::uint64_t units);
  void setItem(const std::string& item);
  // The current item is done: reports at once.
  void itemDone();
  // Marks every phase complete and reports the end.
  void finish();
  // Reports when the interval has passed (for loops that do no work for a while).
  void tick();

  ProgressReport report() const;
  // A phase's own work done so far, in its unit.
  std::uint64_t doneOf(int phase) const;
  void setInterval(double seconds) { interval_ = seconds; }
  // The window of the smoothed rate, in seconds (at least; it grows with the run).
  void setWindow(double seconds) { window_ = seconds; }

 private:
  struct Sample {
    double t;
    std::uint64_t done;
    double busy;  // seconds spent in the phase up to t
  };
  struct Phase {
    std::string name;
    std::optional<std::uint64_t> total;
    double prior = 0;  // seconds per unit
    std::string resource;
    std::uint64_t done = 0;
    double busy = 0;   // seconds spent in this phase
    std::vector<Sample> samples;  // recent (busy, done) points of the phase
  };
  void account();  // charges the time since the last event to the current phase
  void send(bool force);  // (not "emit": Qt defines it as a word of its own)
  std::optional<double> rateOf(const Phase& p) const;  // units per second seen

  CommandUi& ui_;
  std::string unit_;
  Clock clock_;
  std::vector<Phase> phases_;
  int current_ = -1;
  std::string item_;
  double start_ = 0;
  double last_ = 0;        // time of the last accounting
  double lastEmit_ = -1e9;
  double interval_ = 0.5;
  double window_ = 10;
  std::uint64_t reportedDone_ = 0;
};

}  // namespace velmo
