// Small readers shared by the commands that show Yahoo Finance data.
#pragma once

#include <string_view>

#include "base/value.h"

namespace tessaline::cmds::fundamentals {

/// A field that the service gives as a mapping or as plain text: the mapping's `key`, or the
/// value's text when it is anything else that is not empty, or null.
inline base::Value nestedOrText(const base::Value& value, std::string_view key) {
  if (value.is<base::Record>()) return value[key];
  if (!value.truthy()) return {};
  return value.str();
}

/// The first non-empty of the content's summary and description, else the empty text.
inline base::Value summaryOf(const base::Value& content) {
  for (const auto* key : {"summary", "description"}) {
    if (content[key].truthy()) return content[key];
  }
  return "";
}

}  // namespace tessaline::cmds::fundamentals
