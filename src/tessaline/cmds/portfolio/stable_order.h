// A stable sort that moves each element once. (The library's stable sort goes through a
// deprecated buffer call on this toolchain.)
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>
#include <vector>

namespace tessaline::cmds::portfolio {

/// Sorts by `before`; rows that neither comes before keep their order.
template <class T, class Before>
void stableSortBy(std::vector<T>& rows, Before before) {
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    if (before(rows[a], rows[b])) return true;
    if (before(rows[b], rows[a])) return false;
    return a < b;
  });
  std::vector<T> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t at : order) sorted.push_back(std::move(rows[at]));
  rows = std::move(sorted);
}

}  // namespace tessaline::cmds::portfolio
