// Typed and received text of any shape: each reader either gives an answer or a clean refusal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/calendar.h"
#include "base/occ.h"
#include "base/shell.h"
#include "base/text.h"
#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const base::Words words = base::shellSplit(text);
    for (const auto& word : words) {
      if (base::shellSplit(base::shellQuote(word)) != base::Words{word}) __builtin_trap();
    }
  } catch (const base::SplitError&) {
  }
  // The first line is a pattern, the rest a name.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) base::globMatch(text.substr(0, cut), text.substr(cut + 1));
  if (const auto symbol = base::OccSymbol::parse(text)) (void)symbol->str();
  if (const auto time = base::ZonedTime::parse(text, base::utcZone())) (void)time->iso();
  (void)base::findZone(text);
  (void)base::parseDate(text);
  (void)base::percentDecode(text);
  (void)base::toUpper(text);
  (void)base::displayWidth(text);
  return 0;
}
