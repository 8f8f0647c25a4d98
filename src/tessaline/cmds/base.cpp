#include "tessaline/cmds/base.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"

namespace tessaline::cmds {

std::string RowSymbols::symbol(const std::string& word) const {
  if (!word.starts_with(':') || !allDigits(std::string_view(word).substr(1))) return word;
  const std::string_view number = std::string_view(word).substr(1);
  // A number past any row (beyond 64 bits too) names no quote, as one past the table does.
  const bool fits = parseInteger(number).has_value();
  if (fits) {
    if (const host::QuoteRef row = state_->quoteResolve(word)) return row.key;
  }
  const auto rows = static_cast<long long>(state_->quotesPositional().size());
  log::warning("No quote in row {}: the quote table has {} {}", number, rows,
               plural(rows, "row", "rows"));
  return word;
}

Words RowSymbols::symbols(const Words& words) const {
  Words resolved;
  resolved.reserve(words.size());
  for (const auto& word : words) resolved.push_back(symbol(word));
  return resolved;
}

void IOp::checkAvailable() const {
  if (gatewayRequired_ && !state.connected()) {
    throw GatewayMissing("Not connected to the gateway: this command needs it");
  }
}

std::string className(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  // Only the class's own name: the namespaces say where its file is, which the table knows.
  const auto templateStart = name.find('<');
  const auto lastColon = name.rfind("::", templateStart);
  return lastColon == std::string::npos ? name : name.substr(lastColon + 2);
}

}  // namespace tessaline::cmds
