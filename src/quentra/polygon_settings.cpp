// Where the market-data client's key and hosts come from.
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "quentra/polygon.h"

namespace quentra::polygon {

namespace {

// Builds the settings from two layers of NAME=value pairs: the file is read first, then each
// environment entry overwrites the pair of the same name. The merged map goes through fromConfig,
// which derives the key, the authentication record and the addresses. The shared copy is made on
// the first call of settings(), so later changes to the file or the environment do not reach it.
constexpr std::string_view kDefaultRest = "https://api.polygon.io";
constexpr std::string_view kDefaultStream = "wss://socket.polygon.io";

/// The pairs of a file of "NAME=value" lines. Blank lines and "#" comments are skipped, a leading
/// "export " is allowed, and a value in matching quotes is taken without them; an unquoted value
/// ends at " #".
std::map<std::string, std::string> readEnvFile(const Path& path) {
  std::map<std::string, std::string> pairs;
  std::ifstream file(path);
  std::string line;
  // A file that cannot be opened fails the first read, so the result is simply an empty map.
  while (std::getline(file, line)) {
    std::string_view rest = trim(line);
    if (rest.empty() || rest.starts_with('#')) continue;
    if (rest.starts_with("export ")) rest = trim(rest.substr(7));
    const auto equals = rest.find('=');
    if (equals == std::string_view::npos) continue;
    const auto name = trim(rest.substr(0, equals));
    auto value = trim(rest.substr(equals + 1));
    // The size check keeps a lone quote from counting as both ends. Quotes also protect a "#": "a
    // #b" in quotes keeps all of it, while unquoted it gives a.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (const auto comment = value.find(" #"); comment != std::string_view::npos) {
      value = trim(value.substr(0, comment));
    }
    if (!name.empty()) pairs[std::string(name)] = std::string(value);
  }
  return pairs;
}

std::string withoutTrailingSlash(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string configured(const std::map<std::string, std::string>& config, const std::string& name,
                       std::string_view fallback) {
  const auto found = config.find(name);
  // A blank value counts as absent. The fallback is returned as it is, so it must not end in "/".
  if (found == config.end() || trim(found->second).empty()) return std::string(fallback);
  return withoutTrailingSlash(trim(found->second));
}

}  // namespace

Settings Settings::fromConfig(std::map<std::string, std::string> config) {
  Settings settings;
  settings.CONFIG = std::move(config);
  for (const auto* name : {"QUENTRA_POLYGON_KEY", "QUENTRA_MASSIVE_KEY"}) {
    if (const auto found = settings.CONFIG.find(name); found != settings.CONFIG.end()) {
      settings.KEY = found->second;
      break;
    }
  }
  if (!settings.KEY || settings.KEY->empty()) {
    log::error("Sorry, must specify QUENTRA_MASSIVE_KEY in env or .env.quentra");
  }
  settings.auth = Record{{"action", "auth"}, {"params", settings.KEY}};
  settings.restBase = configured(settings.CONFIG, "QUENTRA_REST_URL", kDefaultRest);

  const auto stream = configured(settings.CONFIG, "QUENTRA_STREAM_URL", kDefaultStream);
  // The word is replaced in the whole address. A configured host without "socket" in it gives the
  // same address for both streams.
  const auto delayed = [](const std::string& endpoint) {
    return replaceAll(endpoint, "socket", "delayed");
  };
  settings.ENDPOINT_STOCKS = stream + "/stocks";
  settings.ENDPOINT_STOCKS_DELAYED = delayed(settings.ENDPOINT_STOCKS);
  settings.ENDPOINT_OPTIONS = stream + "/options";
  settings.ENDPOINT_OPTIONS_DELAYED = delayed(settings.ENDPOINT_OPTIONS);
  settings.ENDPOINT_INDEX = stream + "/indices";
  settings.ENDPOINT_INDEX_DELAYED = delayed(settings.ENDPOINT_INDEX);
  settings.ENDPOINT_FUTURES = stream + "/futures";
  settings.ENDPOINT_FUTURES_DELAYED = delayed(settings.ENDPOINT_FUTURES);
  return settings;
}

Settings Settings::load(const Path& envFile) {
  auto config = readEnvFile(envFile);
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view pair = *entry;
    // Only the first "=" separates, so a value may itself contain "=".
    const auto equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    config[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
  }
  return fromConfig(std::move(config));
}

std::string Settings::apiKey() const { return auth["params"].text().value_or(""); }

const std::shared_ptr<const Settings>& settings() {
  static const std::shared_ptr<const Settings> loaded =
      std::make_shared<const Settings>(Settings::load());
  return loaded;
}

}  // namespace quentra::polygon
