// Any text either fails to read with JsonError or reads back the same after writing, in every
// style.
#include "base/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(std::string_view text, base::NonFinite nonFinite) {
  base::Value value;
  try {
    value = base::parseJson(text, nonFinite);
  } catch (const base::JsonError&) {
    return;
  }
  for (const auto style :
       {base::JsonStyle::compact, base::JsonStyle::spaced, base::JsonStyle::indented}) {
    if (base::parseJson(base::toJson(value, style, nonFinite), nonFinite) != value) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, base::NonFinite::null);
  check(text, base::NonFinite::tokens);
  return 0;
}
