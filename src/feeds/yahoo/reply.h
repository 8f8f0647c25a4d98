// What the readers of the service's replies share: the error for a reply of another shape, and
// the envelope each reply comes in, {"result": [...], "error": {...}}.
#pragma once

#include <string_view>

#include "base/json_reader.h"
#include "feeds/yahoo/client.h"

namespace feeds::yahoo {

/// "yahoo: the service's answer to the `what` was not understood (its replies may have changed)".
UnreadableReply unreadable(std::string_view what);

/// Hands the envelope's result list to `readResults` and gives whether there was one. A result
/// of another kind than a list or null is unreadable, and so is an envelope with neither a result
/// nor the service's error, which is how an unknown symbol comes.
template <class ReadResults>
bool readEnvelope(simdjson::ondemand::object envelope, std::string_view what,
                  ReadResults&& readResults) {
  namespace ondemand = simdjson::ondemand;
  bool result = false;
  bool error = false;
  for (ondemand::field field : envelope) {
    const auto key = field.key();
    ondemand::value value = field.value();
    if (key == "result") {
      const auto type = value.type().value();
      if (type == ondemand::json_type::array) {
        result = true;
        readResults(value.get_array().value());
      } else if (type != ondemand::json_type::null) {
        throw unreadable(what);
      }
    } else if (key == "error") {
      error = value.type().value() == ondemand::json_type::object;
    }
  }
  if (!result && !error) throw unreadable(what);
  return result;
}

}  // namespace feeds::yahoo
