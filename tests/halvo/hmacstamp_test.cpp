/*
 * Checks SignatureV4, which signs a method and path for one host, and downloadSigned, which signs
 * a URL, fetches it and writes the body to a file. The signer tests compare with sample signatures
 * or with a second signer's, under a fixed clock where the moment matters. The Download fixture
 * holds the program's clock at the samples' moment, runs the command against a local HTTP stub,
 * and compares what was sent, printed, logged and written.
 */
#include "halvo/hmacstamp.h"

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

/// 2015-08-30 12:36:00 UTC, the moment of the published examples.
constexpr Instant kExampleMoment = std::chrono::sys_days{2015y / 8 / 30} + 12h + 36min;

SignatureV4::Clock fixedClock(Instant moment) {
  return [moment] { return moment; };
}

/// A signer for the published examples, whose scope is not read from their host.
SignatureV4 exampleSigner() {
  SignatureV4 signer("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                     "example.amazonaws.com", fixedClock(kExampleMoment));
  // By position the constructor reads "amazonaws" as the service and "com" as the region from this
  // host. Both enter the signing key and the scope, so they are replaced before the first
  // signature.
  signer.region = "us-east-1";
  signer.service = "service";
  return signer;
}

std::string authorization(const TextPairs& headers) {
  for (const auto& [name, value] : headers)
    if (name == "Authorization") return value;
  return "";
}

TEST(SignatureV4, GivesThePublishedSignatures) {
  // The cases with a query or extra signed headers lie outside what this signer signs.
  for (const auto* name :
       {"get-vanilla", "get-vanilla-query", "get-space", "get-unreserved", "get-utf8"}) {
    const auto request = support::samplePath(std::string("sigv4/") + name + ".req");
    if (!request) GTEST_SKIP() << "no samples";
    const auto firstLine = split(readFile(*request), "\n").front();
    // Cuts the path out of the request line. In "GET / HTTP/1.1" the last " HTTP/" is at 5, and 5
    // - 4 leaves one character, "/". Searching from the end keeps a path with a raw space whole.
    const auto path = firstLine.substr(4, firstLine.rfind(" HTTP/") - 4);
    const auto authz = readFile(*support::samplePath(std::string("sigv4/") + name + ".authz"));
    const auto expected = std::string(trim(authz));

    const auto headers = exampleSigner().getHeaders("GET", path);

    EXPECT_EQ(headers.front(),
              (std::pair<std::string, std::string>{"x-amz-date", "20150830T123600Z"}));
    EXPECT_EQ(authorization(headers), expected) << name;
  }
}

TEST(SignatureV4, ReadsTheScopeFromTheHostLabels) {
  // Labels are read by position: bucket, service, region. The endpoint is what follows the first
  // dot, and four labels are enough, whatever the last one is.
  const SignatureV4 four("a", "s", "bucket.s3.eu-west-1.amazonaws");
  EXPECT_EQ(four.bucket, "bucket");
  EXPECT_EQ(four.service, "s3");
  EXPECT_EQ(four.region, "eu-west-1");
  EXPECT_EQ(four.endpoint, "s3.eu-west-1.amazonaws");

  const SignatureV4 five("a", "s", "b.s3.us-east-1.amazonaws.com");
  EXPECT_EQ(five.region, "us-east-1");
  EXPECT_EQ(five.endpoint, "s3.us-east-1.amazonaws.com");

  // A bucket name with dots is not told apart: its second part reads as the service.
  const SignatureV4 dotted("a", "s", "my.bucket.s3.us-east-1.amazonaws.com");
  EXPECT_EQ(dotted.service, "bucket");

  EXPECT_EQ(four.empty_payload, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  for (const auto* host : {"", "example", "example.com"})
    EXPECT_THROW(SignatureV4("a", "s", host), std::out_of_range) << host;
}

TEST(SignatureV4, DecodesThePathOnceAndEncodesItOnce) {
  // Decoding first makes a typed space and "%20" come out alike. "%2541" decodes to "%41" and is
  // encoded back; a second decoding would make it "A". A plus is not read as a space, the broken
  // escape "%zz" keeps its percent sign, which is then encoded, and a byte that is not UTF-8
  // becomes the replacement character, EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/example space/", "/example%20space/"},
      {"/example%20space/", "/example%20space/"},
      {"/a%2Fb", "/a/b"},
      {"/a+b", "/a%2Bb"},
      {"/~user", "/~user"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},
      {"/%7e%3a", "/~%3A"},
      {"/what?now", "/what%3Fnow"},
      {"/bad%ff", "/bad%EF%BF%BD"},
      {"/100%zz", "/100%25zz"},
      {"/a%2541", "/a%2541"},
  };
  for (const auto& [path, canonical] : cases) EXPECT_EQ(canonicalUri(path), canonical) << path;
}

TEST(SignatureV4, SignsTheMomentAndMethodItIsGiven) {
  // The last second of a year plus 999 ms: the stamp must cut the fraction off, as rounding would
  // give 20250101T000000Z and change the date in the scope.
  const auto moment = std::chrono::sys_days{2024y / 12 / 31} + 23h + 59min + 59s + 999ms;
  const SignatureV4 signer("AKID", "top-secret-key", "bucket.s3.us-east-1.amazonaws.com",
                           fixedClock(moment));

  const auto headers = signer.getHeaders("GET", "/report.csv");

  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "x-amz-date");
  EXPECT_EQ(headers[0].second, "20241231T235959Z");
  EXPECT_THAT(headers[1].second, HasSubstr("Credential=AKID/20241231/us-east-1/s3/aws4_request, "
                                           "SignedHeaders=host;x-amz-date, Signature="));
  EXPECT_THAT(headers[1].second, Not(HasSubstr("top-secret-key")));
  // The method is signed with its case as given, so "get" and "GET" give different signatures.
  EXPECT_NE(authorization(signer.getHeaders("get", "/report.csv")), authorization(headers));

  // The stamp is UTC whatever the machine's zone; there it is a day later already.
  {
    // Kiritimati is 14 hours ahead of UTC, so it is 2025-01-01 13:59:59 there. The tzset calls
    // make the C library take up the changed TZ, and later the restored one.
    const support::ScopedEnv zone("TZ", "Pacific/Kiritimati");
    ::tzset();
    EXPECT_EQ(signer.getHeaders("GET", "/report.csv"), headers);
  }
  ::tzset();
}

TEST(SignatureV4, DerivesTheSigningKeyFromEveryInput) {
  const auto key = SignatureV4::getSignatureKey("secret", "20150830", "us-east-1", "iam");
  // An HMAC-SHA256 result is 32 bytes. The inequalities below change one input at a time, so an
  // input left out of the derivation would show as an equal key.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(SignatureV4::getSignatureKey("secret", "20150830", "us-east-1", "iam"), key);
  EXPECT_NE(SignatureV4::getSignatureKey("secreT", "20150830", "us-east-1", "iam"), key);
  EXPECT_NE(SignatureV4::getSignatureKey("secret", "20150831", "us-east-1", "iam"), key);
  EXPECT_NE(SignatureV4::getSignatureKey("secret", "20150830", "us-east-2", "iam"), key);
  EXPECT_NE(SignatureV4::getSignatureKey("secret", "20150830", "us-east-1", "s3"), key);
}

/// Runs the downloader in a scratch directory, as if from a terminal.
class Download : public ::testing::Test {
 protected:
  int run(std::vector<std::string> arguments, std::string input = "") {
    arguments.insert(arguments.begin(), "hmacstamp");
    // Kept in a member because argv points into these strings and the command overwrites the
    // secret there; a test can look at what is left after the call.
    storage_ = arguments;
    std::vector<char*> argv;
    for (auto& argument : storage_) argv.push_back(argument.data());
    std::istringstream in(input);
    return downloadSigned(static_cast<int>(argv.size()), argv.data(),
                          {.input = in, .output = out, .file = dir / "got.out"});
  }

  Words durations() const {
    Words lines;
    for (const auto& line : logs.lines())
      if (line.find("Duration") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::string got() const { return readFile(dir / "got.out"); }

  // The time read by a signer without its own clock, so the command and a signer made in a test
  // stamp the same moment.
  ManualClock clock{kExampleMoment};
  support::HttpStub stub;
  support::TempDir dir;
  support::LogCapture logs;
  std::ostringstream out;
  std::vector<std::string> storage_;
};

TEST_F(Download, WritesTheBodyAndTimesEachPhase) {
  // 3 << 20 is 3,145,728 bytes, and the "end" after them shows that the tail of a long body
  // arrives. The stub matches on the path, without the query that the request carries.
  stub.on("GET", "/obj/a%2541", {.body = std::string(3 << 20, 'x') + "end"});
  dir.write("got.out", "an older and much longer download that must go entirely");
  const auto url = stub.url("/obj/a%2541?versionId=7");

  EXPECT_EQ(run({"AKID", "the-secret", url}), 0);

  EXPECT_EQ(out.str(), "\nBEGIN REQUEST++++++++++++++++++++++++++++++++++++\nRequest URL = " + url +
                           "\n\nRESPONSE++++++++++++++++++++++++++++++++++++\n"
                           "Response code: 200\n\n");
  EXPECT_EQ(got(), std::string(3 << 20, 'x') + "end");
  EXPECT_THAT(durations(), ElementsAre(HasSubstr("[Signing...] Duration: "),
                                       HasSubstr("[Requesting...] Duration: "),
                                       HasSubstr("[Writing...] Duration: ")));
  EXPECT_THAT(storage_[2], Not(HasSubstr("secret")));

  // The path is signed as typed, and the Host header as signed, without the port.
  const auto request = stub.requests().at(0);
  EXPECT_EQ(request.target, "/obj/a%2541?versionId=7");
  EXPECT_EQ(request.header("Host"), "127.0.0.1");
  const SignatureV4 signer("AKID", "the-secret", "127.0.0.1");
  // The query reaches the server but is left out of the signature: a signer given just the path
  // gets the same value.
  EXPECT_EQ(request.header("Authorization"),
            authorization(signer.getHeaders("GET", "/obj/a%2541")));
  EXPECT_EQ(request.header("x-amz-date"), "20150830T123600Z");
}

TEST_F(Download, ReadsASecretOfADashFromStandardInput) {
  stub.on("GET", "/", {.body = ""});

  // A dash takes the secret from the first line of the input, without its line break. The URL has
  // no path, and both the request and the signature use "/" for it.
  EXPECT_EQ(run({"AKID", "-", stub.url("")}, "from-stdin\nnext line\n"), 0);

  const SignatureV4 signer("AKID", "from-stdin", "127.0.0.1");
  EXPECT_EQ(stub.requests().at(0).header("Authorization"),
            authorization(signer.getHeaders("GET", "/")));
  EXPECT_EQ(got(), "");
}

TEST_F(Download, AnErrorStatusIsWrittenAndFails) {
  stub.on("GET", "/obj", {.status = 403, .body = "<Error>SignatureDoesNotMatch</Error>"});

  EXPECT_EQ(run({"AKID", "secret", stub.url("/obj")}), 1);

  EXPECT_THAT(out.str(), HasSubstr("Response code: 403\n\n"));
  EXPECT_EQ(got(), "<Error>SignatureDoesNotMatch</Error>");
  EXPECT_TRUE(logs.has("403"));
}

TEST_F(Download, StopsWithAClearLineAndNoFile) {
  EXPECT_EQ(run({"AKID", "secret"}), 1);
  EXPECT_EQ(run({"AKID", "secret", stub.url("/"), "extra"}), 1);
  EXPECT_TRUE(logs.has("ERROR Run as:\nhmacstamp: access secret url"));
  EXPECT_TRUE(durations().empty());

  // A host of two labels has no third one to read as the region; it is refused before the signing
  // phase is timed and before a request is printed.
  EXPECT_EQ(run({"AKID", "secret", "https://example.com/obj"}), 1);
  EXPECT_TRUE(logs.has("fewer than three labels"));
  EXPECT_TRUE(durations().empty());
  EXPECT_EQ(out.str(), "");

  // Nothing listens on the port of a stub that is gone.
  std::string refused;
  {
    support::HttpStub gone;
    refused = gone.url("/obj");
  }
  EXPECT_EQ(run({"AKID", "secret", refused}), 1);
  EXPECT_TRUE(logs.has("Download failed: Request to 127.0.0.1")) << join(logs.lines(), "\n");
  // Requesting is timed even though it fails, and writing never begins, which is why no file
  // appears.
  EXPECT_THAT(durations(), ElementsAre(HasSubstr("[Signing...]"), HasSubstr("[Requesting...]")));
  EXPECT_FALSE(std::filesystem::exists(dir / "got.out"));
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
}  // namespace halvo
