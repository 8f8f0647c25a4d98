// Signs requests to an object store with AWS Signature Version 4, and downloads one signed object
// from the command line.
//
//   const SignatureV4 signer(access_key, secret_key, "mybucket.s3.us-east-1.amazonaws.com");
//   const auto headers = signer.getHeaders("GET", "/reports/2024.csv");
//   // {"x-amz-date": "20240105T093000Z", "Authorization": "AWS4-HMAC-SHA256 Credential=..."}
//
// The host names the bucket, the service and the region as its first three labels, so the scope of
// the signature is read from it. A request is signed with the "host" and "x-amz-date" headers
// only, for an empty body and without a query: it suits a plain GET of one object.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/files.h"
#include "base/url.h"
#include "halvo/prelude.h"

namespace halvo {

class SignatureV4 {
 public:
  using Clock = std::function<Instant()>;

  /// Throws std::out_of_range when `host` has fewer than three dot-separated labels. `clock`
  /// gives the moment each signature is made for.
  SignatureV4(std::string access_key, std::string secret_key, std::string host,
              Clock clock = base::now);

  /// HMAC-SHA256 of `msg` under `key`, as 32 raw bytes.
  static std::string sign(std::string_view key, std::string_view msg);
  /// The signing key of a scope, as 32 raw bytes.
  static std::string getSignatureKey(std::string_view key, std::string_view dateStamp,
                                     std::string_view regionName, std::string_view serviceName);

  /// The two headers, "x-amz-date" then "Authorization", that authenticate a bodiless request for
  /// `method` (as it will be sent) and `uri` (a path that begins with "/", without a query) on
  /// `host`. The caller sends the Host header as `host` reads.
  TextPairs getHeaders(std::string_view method, std::string_view uri) const;

  // Set at construction; the signing reads them at each call.
  std::string access_key;
  std::string secret_key;  ///< Goes into no header.
  std::string host;
  std::string bucket;         ///< The first label of the host.
  std::string service;        ///< The second.
  std::string region;         ///< The third.
  std::string endpoint;       ///< The host without its first label.
  std::string empty_payload;  ///< The hex SHA-256 of an empty body.

 private:
  Clock clock_;
};

/// The path of a request as the signer reads it: decoded once, then encoded with only unreserved
/// characters and "/" left as they are.
std::string canonicalUri(std::string_view uri);

/// Where the downloader writes, and what it reads and prints.
struct DownloadStreams {
  std::istream& input;   ///< A secret given as "-" is read here, one line.
  std::ostream& output;  ///< The request and response lines.
  Path file = "got.out";
};

/// The downloader's whole run: `hmacstamp access secret url` fetches the signed object into
/// `file` and answers 0, or 1 after a usage error, a failed exchange, a file that cannot be written
/// or a status other than 2xx. It blanks the secret in `argv`, so the process list does not show
/// it.
int downloadSigned(int argc, char** argv, const DownloadStreams& streams);

}  // namespace halvo
