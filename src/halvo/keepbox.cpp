/*
 * Serves a text from a file when the current name already exists, and otherwise fetches it and
 * stores it under that name. get() takes the name from nameAt(), so an entry expires simply
 * because the New York date or the period in its name moves on. No file's age or content is
 * checked, and headers and parameters play no part in the name.
 */
#include "halvo/keepbox.h"

#include <cmath>
#include <filesystem>

#include "base/calendar.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/url.h"

namespace halvo {

FetchStatusError::FetchStatusError(int code, const std::string& where)
    : std::runtime_error("HTTP status " + std::to_string(code) + " from " +
                         withoutCredentials(where)),
      status(code) {}

FetchCache::FetchCache(Fetch fetch, std::string address, std::string key,
                       std::optional<int> minutes, TextPairs requestHeaders,
                       TextPairs requestParams, Path directory)
    : session(std::move(fetch)),
      url(std::move(address)),
      filename(std::move(key)),
      refreshMinutes(minutes),
      headers(std::move(requestHeaders)),
      params(std::move(requestParams)),
      cacheDir(std::move(directory)) {
  require(!refreshMinutes || *refreshMinutes != 0, "a refresh period cannot be zero minutes");
  std::filesystem::create_directories(cacheDir);
}

std::string FetchCache::nameAt(Instant at) const {
  std::string name = filename + "-" + isoDate(ZonedTime{at, easternZone()}.date());
  if (refreshMinutes) {
    // Periods count from the epoch, not from midnight: with 15 minutes, epoch second 1700000000 /
    // 900 truncates to 1888888, so the name ends in -2023-11-14-1888888.
    const double period = std::trunc(toEpochSeconds(at) / (*refreshMinutes * 60.0));
    name += "-" + std::to_string(static_cast<std::int64_t>(period));
  }
  return name;
}

Task<std::string> FetchCache::get() {
  const Path path = cacheDir / nameAt(now());
  filepath = path;
  // Headers and parameters may carry keys, so the trace names only how many there are.
  log::trace("Using cache path: {} FetchCache(url={}, filename={}, headers=<{}>, params=<{}>)",
             path.string(), withoutCredentials(url), filename, headers.size(), params.size());
  if (std::filesystem::is_regular_file(path)) {
    log::info("Returning previously cached path for {} at {}", filename, path.string());
    co_return readFile(path);
  }
  log::info("Fetching {} from {} into {}", filename, withoutCredentials(url), path.string());
  net::HttpRequest request{.url = url, .query = params, .headers = headers};
  const net::HttpResponse response = co_await session(std::move(request));
  // This must come before the write, or later calls that compute the same name would return the
  // error body as a good text.
  if (!response.ok()) throw FetchStatusError(response.status, url);
  writeFileAtomically(path, response.body);
  co_return response.body;
}

}  // namespace halvo
