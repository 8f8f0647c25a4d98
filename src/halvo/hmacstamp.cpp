/*
 * Signs requests with AWS Signature Version 4. The constructor takes bucket, service and region
 * from the host name, and getHeaders() builds the canonical request, hashes it into the string to
 * sign, and signs that with a key derived from the secret, date, region and service. The server
 * repeats the same steps, so a single differing byte makes the signature fail.
 */
#include "halvo/hmacstamp.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "base/crypto.h"
#include "base/text.h"

namespace halvo {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// Names and order must match the header lines built in getHeaders(): lower case, sorted, joined by
// ";".
constexpr std::string_view kSignedHeaders = "host;x-amz-date";

/// The text with every byte that is not UTF-8 read as U+FFFD.
std::string validUtf8(std::string text) {
  if (isUtf8(text)) return text;
  std::string repaired;
  std::string_view rest = text;
  while (!rest.empty()) appendCodePoint(repaired, takeCodePoint(rest));
  return repaired;
}

}  // namespace

// Decoding first keeps an already encoded path from being encoded twice: "/a b" and "/a%20b" give
// the same result.
std::string canonicalUri(std::string_view uri) {
  return percentEncode(validUtf8(percentDecode(uri)), "/~");
}

SignatureV4::SignatureV4(std::string access_key, std::string secret_key, std::string host,
                         Clock clock)
    : access_key(std::move(access_key)),
      secret_key(std::move(secret_key)),
      host(std::move(host)),
      empty_payload(toHex(sha256(""))),
      clock_(std::move(clock)) {
  // The parameter host has been moved from by now, so the body must read the member through
  // this->host.
  const auto labels = split(this->host, ".");
  if (labels.size() < 3) {
    throw std::out_of_range(fmt::format(
        "The host \"{}\" has fewer than three labels: bucket.service.region", this->host));
  }
  bucket = labels[0];
  service = labels[1];
  region = labels[2];
  // Drops the bucket and its dot: "b.s.r.example" leaves "s.r.example".
  endpoint = this->host.substr(bucket.size() + 1);
}

std::string SignatureV4::sign(std::string_view key, std::string_view msg) {
  return hmacSha256(key, msg);
}

// Each raw digest is the key of the next step, so neither the order nor the binary form may
// change; hex is applied to the final signature alone.
std::string SignatureV4::getSignatureKey(std::string_view key, std::string_view dateStamp,
                                         std::string_view regionName,
                                         std::string_view serviceName) {
  const auto kDate = sign("AWS4" + std::string(key), dateStamp);
  const auto kRegion = sign(kDate, regionName);
  const auto kService = sign(kRegion, serviceName);
  return sign(kService, "aws4_request");
}

TextPairs SignatureV4::getHeaders(std::string_view method, std::string_view uri) const {
  // One reading of the clock, so that the date of the scope and the stamp always agree.
  // Formatted from a broken-down UTC time: a time point would be printed in the local zone.
  const auto moment = fmt::gmtime(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(clock_())));
  const auto amzDate = fmt::format("{:%Y%m%dT%H%M%SZ}", moment);
  const auto dateStamp = amzDate.substr(0, 8);

  const auto canonicalHeaders = "host:" + host + "\n" + "x-amz-date:" + amzDate + "\n";
  // The empty line after the path is the query string, which is always empty here. The headers
  // already end in a newline, so the one added after them forms the required blank line.
  const auto canonicalRequest = fmt::format("{}\n{}\n\n{}\n{}\n{}", method, canonicalUri(uri),
                                            canonicalHeaders, kSignedHeaders, empty_payload);
  const auto scope = fmt::format("{}/{}/{}/aws4_request", dateStamp, region, service);
  const auto stringToSign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amzDate, scope, toHex(sha256(canonicalRequest)));
  const auto signingKey = getSignatureKey(secret_key, dateStamp, region, service);
  const auto signature = toHex(sign(signingKey, stringToSign));

  // The host is signed but not returned, so the request must carry a Host header equal to it, and
  // x-amz-date exactly as given.
  return {{"x-amz-date", amzDate},
          {"Authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}",
                                        kAlgorithm, access_key, scope, kSignedHeaders, signature)}};
}

}  // namespace halvo
