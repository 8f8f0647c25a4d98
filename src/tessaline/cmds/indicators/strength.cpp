/*
 * Averages the median and the mean into one centre figure, with NaN for an empty set too.
 */
#include "tessaline/cmds/indicators/strength.h"

#include <numeric>

namespace tessaline::cmds::indicators::detail {

double centreOf(std::vector<double> values) {
  if (values.empty() || std::ranges::any_of(values, [](double v) { return std::isnan(v); })) {
    return kNaN;
  }
  // The sort comes after the NaN check, because NaN has no place in its ordering.
  std::ranges::sort(values);
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(n);
  // Values 1, 2 and 6 have median 2 and mean 3, which gives 2.5.
  return (median + mean) / 2;
}

}  // namespace tessaline::cmds::indicators::detail
