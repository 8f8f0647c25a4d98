// The formulas that the streamer runs over each symbol's bars, by name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ordered_map.h"
#include "base/value.h"
#include "tessaline/minimetric.h"

namespace tessaline::formulas {

/// Takes bars oldest first, the bar in progress last, and gives a record whose "value" holds
/// the main figure (null when the bars are too few). It changes nothing and may throw.
using Formula = std::function<Record(std::span<const Bar>)>;

/// Names in registration order; registering a name again replaces its formula in place.
class FormulaRegistry {
 public:
  void add(const std::string& name, Formula formula);
  std::vector<std::string> list() const;
  /// Null when the name is not registered.
  const Formula* get(std::string_view name) const;
  /// False when there was no such name.
  bool remove(std::string_view name);
  std::size_t size() const { return formulas_.size(); }

 private:
  OrderedMap<std::string, Formula> formulas_;
};

}  // namespace tessaline::formulas
