// The downloader of hmacstamp: one signed GET, its body streamed into a file, each phase timed.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "halvo/hmacstamp.h"
#include "halvo/timer.h"
#include "net/http.h"

namespace halvo {

namespace {

/// The body goes to the file in pieces of at most this size; no more of it is held at once.
constexpr std::size_t chunkedChunkSize = 1 << 20;

/// The parts of a URL that the signature covers.
struct SignedTarget {
  std::string host;  ///< Lower case, without user or port; empty when the URL has none.
  std::string path;  ///< As typed, without query and fragment; "/" when empty.
};

SignedTarget splitUrl(std::string_view url) {
  SignedTarget target;
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    target.path = "/";
    return target;
  }
  auto rest = url.substr(scheme + 3);
  const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  auto authority = rest.substr(0, authorityEnd);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    target.host = std::string(authority.substr(0, authority.find(']') + 1));
  } else {
    target.host = std::string(authority.substr(0, authority.find(':')));
  }
  target.host = toLower(target.host);
  auto path = rest.substr(authorityEnd);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  target.path = path.empty() ? "/" : std::string(path);
  return target;
}

/// The secret as given, or, for "-", the first line of `input`. Blanks the argument, so that the
/// process list shows no secret.
std::string takeSecret(char* argument, std::istream& input) {
  std::string secret = argument;
  std::fill(argument, argument + secret.size(), '*');
  if (secret != "-") return secret;
  if (!std::getline(input, secret)) throw std::runtime_error("No secret on standard input");
  if (secret.ends_with('\r')) secret.pop_back();
  return secret;
}

/// Writes the body in pieces of at most chunkedChunkSize, skipping empty ones.
class BodyFile {
 public:
  explicit BodyFile(const Path& path) : file_(path, std::ios::binary | std::ios::trunc) {
    if (!file_) throw std::runtime_error(fmt::format("Cannot write {}", path.string()));
    pending_.reserve(chunkedChunkSize);
  }

  void take(std::string_view piece) {
    while (!piece.empty()) {
      const auto room = chunkedChunkSize - pending_.size();
      pending_.append(piece.substr(0, room));
      piece.remove_prefix(std::min(room, piece.size()));
      if (pending_.size() == chunkedChunkSize) flush();
    }
  }

  /// Writes what is held and closes; throws when the file could not take it all.
  void close() {
    flush();
    file_.close();
    if (file_.fail()) throw std::runtime_error("Writing the body failed");
  }

 private:
  void flush() {
    if (pending_.empty()) return;
    file_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    if (!file_) throw std::runtime_error("Writing the body failed");
  }

  std::ofstream file_;
  std::string pending_;
};

}  // namespace

int downloadSigned(int argc, char** argv, const DownloadStreams& streams) {
  if (argc != 4) {
    log::error("Run as:\n{}: access secret url", argc > 0 ? argv[0] : "hmacstamp");
    return 1;
  }
  std::optional<Timer> requesting;
  std::optional<Timer> writing;
  std::optional<BodyFile> body;
  try {
    const std::string access = argv[1];
    const std::string secret = takeSecret(argv[2], streams.input);
    const std::string url = argv[3];

    const auto target = splitUrl(url);
    const SignatureV4 signer(access, secret, target.host);
    TextPairs headers;
    {
      const Timer timer("Signing...");
      headers = signer.getHeaders("GET", target.path);
    }
    // The Host header carries what was signed, also when the URL names a port.
    headers.emplace_back("Host", target.host);

    streams.output << "\nBEGIN REQUEST++++++++++++++++++++++++++++++++++++\n"
                   << "Request URL = " << withoutCredentials(url) << "\n"
                   << std::flush;

    int status = 0;
    net::HttpRequest request{.url = url, .headers = headers};
    request.timeout = std::nullopt;
    request.followRedirects = false;
    request.decodeContent = false;
    request.onHead = [&](int code, const TextPairs&) {
      status = code;
      requesting.reset();
      streams.output << "\nRESPONSE++++++++++++++++++++++++++++++++++++\n"
                     << fmt::format("Response code: {}\n", code) << "\n"
                     << std::flush;
      writing.emplace("Writing...");
      body.emplace(streams.file);
    };
    request.onBody = [&](std::string_view piece) { body->take(piece); };

    requesting.emplace("Requesting...");
    net::HttpClient().sendBlocking(request);
    body->close();
    body.reset();
    writing.reset();

    if (status < 200 || status >= 300) {
      log::error("The server answered {}; its answer is in {}", status, streams.file.string());
      return 1;
    }
    return 0;
  } catch (const std::exception& failure) {
    requesting.reset();
    if (body) {
      try {
        body->close();
      } catch (const std::exception&) {
        // The first failure is the one to report.
      }
    }
    writing.reset();
    log::error("Download failed: {}", failure.what());
    return 1;
  }
}

}  // namespace halvo
