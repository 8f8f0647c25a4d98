/*
 * Sends phrases and sounds to the speech service and turns failures into log lines. say() and
 * sound() both go through get(), which throws on failure; they let a cancellation pass and swallow
 * other standard exceptions. Only say() limits its warnings, through errorHistory in
 * speakingFailed().
 */
#include "tessaline/voxbell.h"

#include <exception>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace tessaline::voxbell {

namespace {

// Short enough that a console whose speech service is down never notices it; the answer itself
// may take as long as the service needs to speak.
constexpr Duration kConnectLimit = 333ms;

}  // namespace

VoxbellClient::VoxbellClient() : VoxbellClient(environmentValue("TESSALINE_VOXBELL_URL")) {}

VoxbellClient::VoxbellClient(std::optional<std::string> url) : url(std::move(url)) {}

Task<> VoxbellClient::get(std::string path, TextPairs query) {
  const std::string base = url.value_or("");
  if (base.empty()) throw net::HttpError("No speech service address");
  net::HttpRequest request;
  request.url = base + path;
  request.query = std::move(query);
  request.connectTimeout = kConnectLimit;
  request.timeout = std::nullopt;
  // The response is dropped unread, so an error status does not count as a failure here.
  co_await client.send(std::move(request));
}

Task<> VoxbellClient::say(Speech speech) {
  std::string failure;
  try {
    TextPairs query{{"voice", speech.voice},
                    {"say", speech.say},
                    {"speed", std::to_string(speech.speed)},
                    {"prio", "-100"}};
    for (auto& [name, value] : speech.extras) {
      // Thrown inside the try, so nothing is sent and the clash is logged like a failed request.
      if (name == "prio") throw std::invalid_argument("Parameter 'prio' given twice");
      query.emplace_back(std::move(name), std::move(value));
    }
    co_await get("/say", std::move(query));
    co_return;
  } catch (const std::exception& error) {
    rethrowIfCancelled(error);
    failure = error.what();
  }
  speakingFailed(speech.say, failure);
}

void VoxbellClient::speakingFailed(const std::string& phrase, std::string_view reason) {
  const double moment = toEpochSeconds(now());
  const auto found = errorHistory.find(phrase);
  // A phrase without an entry counts as last logged at the epoch, long enough ago for its first
  // failure to be logged.
  const double last = found == errorHistory.end() ? 0 : found->second;
  if (moment - last < static_cast<double>(error_throttle_seconds)) return;
  log::warning("Speaking failed ({}) for: {}", toLower(reason), phrase);
  // Stored only when a warning was written, so silent failures do not prolong the silence. With 30
  // seconds, failures at 0, 20 and 35 are logged at 0 and 35.
  errorHistory[phrase] = moment;
}

Task<> VoxbellClient::sound(std::string sound) {
  bool failed = false;
  try {
    co_await get("/play", {{"sound", std::move(sound)}});
  } catch (const std::exception& error) {
    rethrowIfCancelled(error);
    failed = true;
  }
  if (failed) log::warning("Sound failed to send!");
}

}  // namespace tessaline::voxbell
