// A fetch cache that keeps a downloaded text in a file for one New York calendar day, or for one
// period of a few minutes when periods are set. Make one record per request, then await get():
// the first request of the day (or period) under a cache key fetches and stores the body, later
// ones read the file. Old files are never deleted.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/task.h"
#include "base/url.h"
#include "halvo/prelude.h"
#include "net/http.h"

namespace halvo {

/// What makes the request; tests hand in their own.
using Fetch = std::function<Task<net::HttpResponse>(net::HttpRequest)>;

/// A Fetch through the one HTTP client.
inline Fetch fetchThrough(net::HttpClient client) {
  return [client = std::move(client)](net::HttpRequest request) {
    return client.send(std::move(request));
  };
}

/// An answer that is not a success is not a document to keep.
struct FetchStatusError : std::runtime_error {
  FetchStatusError(int status, const std::string& url);
  int status;
};

struct FetchCache {
  Fetch session;
  std::string url;
  /// The cache key: the first part of the file's name. Records that share it share the file,
  /// whatever their URL.
  std::string filename;
  /// Cuts each day further into periods of this many minutes, each with a file of its own.
  std::optional<int> refreshMinutes;
  TextPairs headers;
  TextPairs params;
  Path cacheDir = ".cache";
  /// Set by get() to the file it read or wrote.
  std::optional<Path> filepath;

  /// Creates `cacheDir` with its parents. Throws CheckError for a period of zero minutes.
  FetchCache(Fetch session, std::string url, std::string filename,
             std::optional<int> refreshMinutes = std::nullopt, TextPairs headers = {},
             TextPairs params = {}, Path cacheDir = ".cache");

  /// The file's text, or the fetched body, which is then written to the file in one piece (a
  /// temporary file renamed into place). Throws FetchStatusError for a status outside 2xx, and
  /// then writes nothing.
  Task<std::string> get();

  /// The file name for the moment `at`: filename-YYYY-MM-DD, with -<period> when periods are set.
  std::string nameAt(Instant at) const;
};

}  // namespace halvo
