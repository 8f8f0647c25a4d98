/*
 * Keeps formulas by name in an ordered map whose iteration order is what list() reports; callers
 * list the names, then look each one up with get().
 */
#include "tessaline/formulas/registry.h"

namespace tessaline::formulas {

void FormulaRegistry::add(const std::string& name, Formula formula) {
  formulas_.set(name, std::move(formula));
}

std::vector<std::string> FormulaRegistry::list() const {
  std::vector<std::string> names;
  names.reserve(formulas_.size());
  for (const auto& [name, formula] : formulas_) names.push_back(name);
  return names;
}

const Formula* FormulaRegistry::get(std::string_view name) const { return formulas_.find(name); }

bool FormulaRegistry::remove(std::string_view name) { return formulas_.erase(name); }

}  // namespace tessaline::formulas
