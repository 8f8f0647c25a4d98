// The ordering by absolute exposure, which works on each command's own entries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace tessaline::exposure {

// Sorted by position among equals rather than by std::stable_sort, which this standard library
// builds on a deprecated buffer.
template <class Item, class Exposure>
void orderByAbsoluteExposure(std::vector<Item>& items, Exposure exposure) {
  std::vector<double> size(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    size[i] = std::fabs(static_cast<double>(exposure(items[i])));
  }
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool aNan = std::isnan(size[a]);
    const bool bNan = std::isnan(size[b]);
    if (aNan != bNan) return bNan;
    if (!aNan && size[a] != size[b]) return size[a] > size[b];
    return a < b;
  });
  std::vector<Item> ordered;
  ordered.reserve(items.size());
  for (const auto at : order) ordered.push_back(std::move(items[at]));
  items = std::move(ordered);
}

}  // namespace tessaline::exposure
