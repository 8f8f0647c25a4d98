// Rule texts of any shape: the reader gives a rule with a condition and at least one command
// line, or refuses the text with its own error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quentra/whenso.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto rule = quentra::WhensoParser().parse(text);
    if (rule.actions.empty()) __builtin_trap();
    for (const auto& line : rule.actions) {
      if (line.empty()) __builtin_trap();
    }
    (void)rule.symbols();
    (void)rule.watchesClock();
  } catch (const quentra::RuleSyntaxError&) {
  }
  (void)quentra::splitActions(text);
  return 0;
}
