/*
 * Turns per-phase work counts into one report for the whole command and hands it to the command's
 * CommandUi. Each event first calls account(), which charges the clock time since the previous
 * event to the current phase's busy seconds; begin and setDone then record a (time, done, busy)
 * sample. report() weighs each phase by its prior cost against the first phase's and estimates the
 * time left from those samples or from priors scaled per resource. send() throttles reports to the
 * interval.
 */
#include "common/progressmodel.h"

#include <algorithm>
#include <chrono>

#include "maintenance/commandui.h"

namespace velmo {

double ProgressModel::SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ProgressModel::ProgressModel(CommandUi& ui, std::string unit, Clock clock)
    : ui_(ui), unit_(std::move(unit)), clock_(std::move(clock)) {
  start_ = last_ = clock_();
}

int ProgressModel::addPhase(const std::string& name, std::optional<std::uint64_t> total,
                            double secondsPerUnit) {
  return addPhase(name, total, secondsPerUnit, {});
}

int ProgressModel::addPhase(const std::string& name, std::optional<std::uint64_t> total, double secondsPerUnit,
                            const std::string& resource) {
  Phase p;
  p.name = name;
  p.resource = resource;
  p.total = total;
  // A zero or negative prior becomes a tiny positive cost, so the first phase's prior, which
  // divides every weight in report(), is never zero.
  p.prior = secondsPerUnit > 0 ? secondsPerUnit : 1e-9;
  phases_.push_back(std::move(p));
  return static_cast<int>(phases_.size()) - 1;
}

void ProgressModel::setTotal(int phase, std::uint64_t total) {
  Phase& p = phases_.at(static_cast<size_t>(phase));
  // With 500 done, a new total of 300 is kept at 500.
  p.total = std::max(total, p.done);
}

void ProgressModel::addToTotal(int phase, std::uint64_t more) {
  Phase& p = phases_.at(static_cast<size_t>(phase));
  p.total = std::max(p.total.value_or(0) + more, p.done);
}

void ProgressModel::account() {
  const double now = clock_();
  // Time before the first begin() is charged to no phase, though it still counts in elapsed time.
  if (current_ >= 0) phases_[static_cast<size_t>(current_)].busy += std::max(0.0, now - last_);
  last_ = now;
}

void ProgressModel::begin(int phase, const std::string& item) {
  account();
  current_ = phase;
  if (!item.empty()) item_ = item;
  Phase& p = phases_.at(static_cast<size_t>(phase));
  // The opening sample lets rateOf measure from this point; since busy grows only while a phase is
  // current, a phase resumed later does not count the time it was paused.
  p.samples.push_back({last_, p.done, p.busy});
  send(true);
}

void ProgressModel::add(std::uint64_t units) {
  if (current_ < 0 || units == 0) {
    tick();
    return;
  }
  setDone(phases_[static_cast<size_t>(current_)].done + units);
}

void ProgressModel::setDone(std::uint64_t units) {
  if (current_ < 0) return;
  account();
  Phase& p = phases_[static_cast<size_t>(current_)];
  p.done = std::max(p.done, units);
  if (p.total && *p.total < p.done) p.total = p.done;
  p.samples.push_back({last_, p.done, p.busy});
  // Keep what the window needs, and one point before it.
  const double keep = std::max(window_, 0.25 * p.busy);
  size_t drop = 0;
  while (drop + 2 < p.samples.size() && p.busy - p.samples[drop + 1].busy > keep) ++drop;
  if (drop) p.samples.erase(p.samples.begin(), p.samples.begin() + static_cast<long>(drop));
  send(false);
}

void ProgressModel::setItem(const std::string& item) {
  item_ = item;
  tick();
}

void ProgressModel::itemDone() {
  account();
  send(true);
}

void ProgressModel::tick() {
  account();
  send(false);
}

void ProgressModel::finish() {
  account();
  for (auto& p : phases_) {
    p.total = std::max(p.total.value_or(0), p.done);
    p.done = *p.total;
  }
  send(true);
}

std::optional<double> ProgressModel::rateOf(const Phase& p) const {
  if (p.samples.size() < 2) return std::nullopt;
  const Sample& a = p.samples.front();
  const Sample& b = p.samples.back();
  const double dt = b.busy - a.busy;
  if (dt <= 0 || b.done <= a.done) return std::nullopt;
  return static_cast<double>(b.done - a.done) / dt;
}

ProgressReport ProgressModel::report() const {
  ProgressReport r;
  r.unit = unit_;
  r.item = item_;
  r.elapsedSeconds = std::max(0.0, last_ - start_);
  if (current_ >= 0) r.phase = phases_[static_cast<size_t>(current_)].name;
  if (phases_.empty()) return r;

  // Work in the command's unit: each phase weighted by its prior cost.
  const double unitCost = phases_.front().prior;
  double done = 0, total = 0;
  bool totalKnown = true;
  for (const auto& p : phases_) {
    // Example: priors of 1e-6 and 4e-6 s per unit give the second phase weight 4, so 100 units
    // there count as 400.
    const double w = p.prior / unitCost;
    done += w * static_cast<double>(p.done);
    if (p.total) total += w * static_cast<double>(*p.total);
    else totalKnown = false;
  }
  r.done = static_cast<std::uint64_t>(done + 0.5);
  if (totalKnown) r.total = std::max(r.done, static_cast<std::uint64_t>(total + 0.5));

  if (!totalKnown) return r;
  // How the phases seen so far on a resource compare with their priors: a
  // slower machine, a slower line. A phase not yet seen is judged by its
  // resource's scale, or by its prior alone when nothing ran on it yet.
  auto scaleOf = [this](const std::string& resource) -> std::optional<double> {
    double seenPrior = 0, seenBusy = 0;
    for (const auto& p : phases_) {
      if (p.resource == resource && rateOf(p)) {
        seenPrior += p.prior * static_cast<double>(p.done);
        seenBusy += p.busy;
      }
    }
    if (seenPrior <= 0) return std::nullopt;
    // Example: 10 busy seconds on work whose priors add up to 5 s gives 2, doubling the estimate
    // for unseen phases on that resource.
    return seenBusy / seenPrior;
  };
  bool timed = false;
  for (const auto& p : phases_) timed = timed || rateOf(p);
  // Until some phase has a rate, the time left stays empty rather than a guess from priors alone.
  if (!timed) return r;
  double eta = 0;
  for (const auto& p : phases_) {
    const double left = static_cast<double>(*p.total - std::min(*p.total, p.done));
    if (left <= 0) continue;
    auto rate = rateOf(p);
    eta += rate ? left / *rate : left * p.prior * scaleOf(p.resource).value_or(1.0);
  }
  r.etaSeconds = eta;
  return r;
}

std::uint64_t ProgressModel::doneOf(int phase) const { return phases_.at(static_cast<size_t>(phase)).done; }

void ProgressModel::send(bool force) {
  if (!force && last_ - lastEmit_ < interval_) return;
  lastEmit_ = last_;
  ProgressReport r = report();
  // reportedDone_ keeps the figure a face shows from moving back between reports, and the total is
  // raised to match it.
  r.done = std::max(r.done, reportedDone_);
  if (r.total && *r.total < r.done) r.total = r.done;
  reportedDone_ = r.done;
  ui_.progress(r);
}

}  // namespace velmo
