// The console's voice: a client of the outside speech service, which speaks a phrase on
// GET /say and plays a named sound on GET /play. A failed request never reaches the caller; it is
// logged, and for phrases at most once per phrase in each `error_throttle_seconds`.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/task.h"
#include "base/url.h"
#include "net/http.h"
#include "tessaline/prelude.h"

namespace tessaline::voxbell {

/// One phrase to speak. `extras` follow the fixed query parameters in their order; an extra
/// named "prio" clashes with the fixed one and counts as a failed request.
struct Speech {
  std::string voice = "Alex";
  std::string say = "Hello World";
  std::int64_t speed = 250;
  TextPairs extras;
};

class VoxbellClient {
 public:
  /// The base address comes from TESSALINE_VOXBELL_URL, read now; without it every request fails.
  VoxbellClient();
  explicit VoxbellClient(std::optional<std::string> url);

  /// Completes once the service has answered, whatever its status, or once the failure is
  /// logged. Only cancellation passes through.
  Task<> say(Speech speech = {});
  Task<> sound(std::string sound = "blip");

  /// Used as given: "http://host:port/" gives "http://host:port//say".
  std::optional<std::string> url;
  net::HttpClient client;
  /// Phrase, exactly as spoken, to the epoch seconds of its last logged failure.
  std::map<std::string, double> errorHistory;
  std::int64_t error_throttle_seconds = 30;

 private:
  Task<> get(std::string path, TextPairs query);
  void speakingFailed(const std::string& phrase, std::string_view reason);
};

}  // namespace tessaline::voxbell
