/*
 * Clamps a report's done/total into a fraction and turns the seconds left into a short text,
 * rounded up.
 */
#include "common/progress.h"

#include <cmath>

namespace velmo {

std::optional<double> ProgressReport::fraction() const {
  if (!total) return std::nullopt;
  // A zero total counts as finished, so 0 of 0 reads as 1 rather than dividing by zero.
  if (*total == 0) return 1.0;
  double f = static_cast<double>(done) / static_cast<double>(*total);
  return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
}

std::string RemainingText(const std::optional<double>& seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return {};
  if (*seconds < 60) {
    long s = static_cast<long>(std::ceil(*seconds));
    if (s < 1) s = 1;
    return "残り約" + std::to_string(s) + "秒";
  }
  long m = static_cast<long>(std::ceil(*seconds / 60.0));
  return "残り約" + std::to_string(m) + "分";
}

}  // namespace velmo
