#include "feeds/edgar/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "feeds/edgar/rategate.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace feeds::edgar {
namespace {

using support::HttpStub;
using ::testing::HasSubstr;

std::optional<std::string> sampleText(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

struct ClientTest : ::testing::Test {
  ManualClock clock{support::kTestStart};  // the rate gate waits without taking real time
  HttpStub stub;
  Client client{{.baseUrl = stub.url(""), .identity = "Test Desk test@example.com"}};
};

TEST_F(ClientTest, NamesTheSettingWhenNoIdentityIsKnown) {
  support::ScopedEnv none("TESSALINE_SEC_IDENTITY", std::nullopt);
  Client anonymous({.baseUrl = stub.url("")});
  try {
    anonymous.company("AAPL");
    FAIL() << "a request went out without an identity";
  } catch (const SecError& error) {
    EXPECT_THAT(error.what(), HasSubstr("sec_identity"));
  }
  EXPECT_TRUE(stub.requests().empty());
  anonymous.setIdentity("Desk desk@example.com");
  stub.on("GET", "/files/company_tickers.json",
          {.body = R"({"0":{"cik_str":320193,"ticker":"AAPL","title":"Apple Inc."}})"});
  EXPECT_EQ(anonymous.company("aapl").cik, 320193);
  EXPECT_EQ(stub.requests().at(0).header("User-Agent"), "Desk desk@example.com");
}

TEST_F(ClientTest, TheEnvironmentNamesHostAndIdentity) {
  support::ScopedEnv url("TESSALINE_SEC_URL", stub.url("/"));
  support::ScopedEnv identity("TESSALINE_SEC_IDENTITY", "Env env@example.com");
  Client fromEnvironment;
  EXPECT_EQ(fromEnvironment.dataUrl("/submissions/CIK0000000001.json"),
            stub.url("/submissions/CIK0000000001.json"));
  stub.on("GET", "/files/company_tickers.json",
          {.body = R"({"0":{"cik_str":1067983,"ticker":"BRK-B","title":"Berkshire"}})"});
  EXPECT_EQ(fromEnvironment.company("brk.b").cik, 1067983);
  EXPECT_EQ(stub.requests().at(0).header("User-Agent"), "Env env@example.com");
  // The list is kept: a second lookup, found or not, asks nothing more.
  EXPECT_THROW(fromEnvironment.company("NOPE"), SecError);
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(ClientTest, AnIdentitySetAndRemovedGivesWayToTheEnvironmentAgain) {
  support::ScopedEnv identity("TESSALINE_SEC_IDENTITY", "Env env@example.com");
  Client client({.baseUrl = stub.url("")});
  stub.on(
      "GET", "/submissions/CIK0000320193.json",
      {.body = R"({"cik":"320193","name":"Apple","filings":{"recent":{"accessionNumber":[]}}})"});
  const auto sentAs = [&](const std::string& typed) {
    client.setIdentity(typed);
    client.company(320193);
    return stub.requests().back().header("User-Agent");
  };
  EXPECT_EQ(sentAs("Bob bob@example.com"), "Bob bob@example.com");
  EXPECT_EQ(sentAs(""), "Env env@example.com");
  EXPECT_EQ(sentAs("  "), "Env env@example.com");
}

TEST_F(ClientTest, RefusalsAndBrokenDocumentsSayWhy) {
  struct Case {
    support::StubReply reply;
    const char* says;
  };
  for (const auto& [reply, says] : std::initializer_list<Case>{
           {{.status = 403}, "HTTP 403"},
           {{.status = 429}, "HTTP 429"},
           {{.status = 500}, "HTTP 500"},
           {{.body = R"({"0":{"cik_str":)"}, "not valid JSON"},
       }) {
    HttpStub server;
    server.on("GET", "/files/company_tickers.json", reply);
    Client fresh({.baseUrl = server.url(""), .identity = "x x@example.com"});
    try {
      fresh.company("AAPL");
      ADD_FAILURE() << says;
    } catch (const SecError& error) {
      EXPECT_THAT(error.what(), HasSubstr(says));
    }
  }
  // Company facts that the service lacks are absent, not a failure.
  EXPECT_EQ(client.facts({.cik = 5, .name = "X"}), nullptr);
}

TEST_F(ClientTest, ATickerListOfAnotherShapeIsNotKept) {
  support::StubReply tickers{.body = R"({"unexpected":true})"};
  stub.on("GET", "/files/company_tickers.json", [&](const auto&) { return tickers; });
  EXPECT_THROW(client.company("AAPL"), SecError);
  tickers = {.body = R"({"0":{"cik_str":320193,"ticker":"AAPL","title":"Apple Inc."}})"};
  EXPECT_EQ(client.company("AAPL").cik, 320193);
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(ClientTest, ARateLimitsWaitIsToldAndKept) {
  support::StubReply tickers{.status = 429, .headers = {{"Retry-After", "3600"}}};
  stub.on("GET", "/files/company_tickers.json", [&](const auto&) { return tickers; });
  const auto failure = [&] {
    try {
      client.company("AAPL");
    } catch (const SecError& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  EXPECT_THAT(failure(), HasSubstr("wait 60 minutes"));
  // Nothing goes out again before the hour is up, whatever is asked.
  EXPECT_THAT(failure(), HasSubstr("ask again in 60 minutes"));
  EXPECT_THROW(client.facts({.cik = 5, .name = "X"}), SecError);
  clock.advance(std::chrono::minutes(59));
  EXPECT_THAT(failure(), HasSubstr("ask again in 60 seconds"));
  EXPECT_EQ(stub.requests().size(), 1u);
  clock.advance(std::chrono::minutes(1));
  tickers = {.body = R"({"0":{"cik_str":320193,"ticker":"AAPL","title":"Apple Inc."}})"};
  EXPECT_EQ(client.company("AAPL").cik, 320193);
  EXPECT_EQ(stub.requests().size(), 2u);
}

TEST_F(ClientTest, AUserAndPasswordInTheAddressGoToTheServerAndAppearInNoTextOrLogLine) {
  support::ScopedEnv url("TESSALINE_SEC_URL",
                         "http://user:pass@127.0.0.1:" + std::to_string(stub.port()) + "/");
  support::LogCapture log(log::Level::debug);
  Client guarded({.identity = "x x@example.com"});
  // An asctime date two minutes after the test's start.
  stub.on("GET", "/files/company_tickers.json",
          {.status = 503, .headers = {{"Retry-After", "Wed Jan 15 15:02:00 2025"}}});
  stub.on("GET", "/submissions/CIK0000320193.json", {.status = 502});
  std::vector<std::string> texts;
  const auto fail = [&](auto ask) {
    try {
      ask();
      ADD_FAILURE() << "no failure";
    } catch (const SecError& error) {
      texts.emplace_back(error.what());
    }
  };
  fail([&] { guarded.company("AAPL"); });
  fail([&] { guarded.company("AAPL"); });
  EXPECT_EQ(stub.requests().size(), 1u);
  clock.advance(std::chrono::minutes(2));
  fail([&] { guarded.company(320193); });
  texts.push_back(guarded.filingUrl({.cik = 320193, .accession = "0000320193-23-000106"}));

  const auto base = stub.url("");
  EXPECT_EQ(texts[0], "SEC is unavailable (HTTP 503) for " + base +
                          "/files/company_tickers.json: it asks to wait 2 minutes");
  EXPECT_EQ(texts[1],
            "SEC is unavailable (HTTP 503): it asked for a pause; ask again in 2 minutes");
  EXPECT_EQ(texts[2], "SEC request failed (HTTP 502): " + base + "/submissions/CIK0000320193.json");
  EXPECT_EQ(texts[3], base +
                          "/Archives/edgar/data/320193/000032019323000106/"
                          "0000320193-23-000106-index.htm");
  EXPECT_TRUE(log.has("[sec] GET " + base + "/files/company_tickers.json"));
  EXPECT_THAT(log.printed(), ::testing::Not(HasSubstr("pass")));
  EXPECT_EQ(stub.requests().at(0).header("Authorization"), "Basic dXNlcjpwYXNz");
}

TEST_F(ClientTest, FiltersFilingsByFormAmendmentAndAccession) {
  stub.on("GET", "/submissions/CIK0000000007.json", {.body = R"({
    "cik": "7", "name": "Seven", "fiscalYearEnd": "1231",
    "filings": {"recent": {
      "accessionNumber": ["0000000007-25-000003", "0000000007-25-000002", "0000000007-25-000001"],
      "form": ["10-K/A", "10-K", "10-Q"], "filingDate": ["2025-03-01", "2025-02-01", "2024-11-01"],
      "reportDate": ["2024-12-31", "2024-12-31", "2024-09-30"],
      "primaryDocument": ["a.htm", "b.htm", "c.htm"], "isXBRL": [1, 1, 1]},
     "files": [{"name": "CIK0000000007-submissions-001.json"}]}})"});
  stub.on("GET", "/submissions/CIK0000000007-submissions-001.json", {.body = R"({
      "accessionNumber": ["0000000007-20-000001"], "form": ["10-K"], "filingDate": ["2020-02-01"],
      "reportDate": ["2019-12-31"], "primaryDocument": ["old.htm"]})"});
  const Company seven{.cik = 7, .name = "Seven"};
  const auto accessions = [&](const FilingQuery& query) {
    std::vector<std::string> found;
    for (const auto& filing : client.filings(seven, query)) found.push_back(filing.accession);
    return found;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(accessions({.form = "10-K", .fullLoad = false}), Texts{"0000000007-25-000002"});
  EXPECT_EQ(accessions({.form = "10-K", .amendments = true, .fullLoad = false}),
            (Texts{"0000000007-25-000003", "0000000007-25-000002"}));
  EXPECT_EQ(accessions({.form = "10-K"}), (Texts{"0000000007-25-000002", "0000000007-20-000001"}));
  // The older page is fetched only when the walk gets there.
  const auto before = stub.requests().size();
  EXPECT_EQ(accessions({.form = "10-K", .limit = 1}), Texts{"0000000007-25-000002"});
  EXPECT_EQ(stub.requests().size(), before + 1);
  EXPECT_EQ(accessions({.accession = "", .onlyAccession = true}), Texts{});
  EXPECT_EQ(accessions({.accession = "0000000007-25-000001", .onlyAccession = true}),
            Texts{"0000000007-25-000001"});
}

TEST_F(ClientTest, ReadsAFilingsStatementFromItsFolder) {
  const auto instance = sampleText("apple_10-Q_2025-03-29/aapl-20250329_htm.xml");
  if (!instance) GTEST_SKIP() << "no samples";
  const std::string folder = "/Archives/edgar/data/320193/000032019325000057/";
  stub.on("GET", folder + "index.json", {.body = R"({"directory":{"item":[
      {"name":"../../../secret.xml"},{"name":"FilingSummary.xml"},{"name":"aapl-20250329.xsd"},
      {"name":"aapl-20250329_htm.xml"},{"name":"aapl-20250329_lab.xml"},{"name":"aapl-20250329_pre.xml"}]}})"});
  for (const char* name : {"FilingSummary.xml", "aapl-20250329.xsd", "aapl-20250329_htm.xml",
                           "aapl-20250329_lab.xml", "aapl-20250329_pre.xml"}) {
    stub.on("GET", folder + name,
            {.body = *sampleText(std::string("apple_10-Q_2025-03-29/") + name)});
  }
  const Filing filing{.cik = 320193, .accession = "0000320193-25-000057", .form = "10-Q"};
  const auto xbrl = client.xbrl(filing);
  ASSERT_TRUE(xbrl);
  const auto income = xbrl->statement(StatementKind::income);
  ASSERT_TRUE(income);
  EXPECT_EQ(income->periods.at(0).heading, "2025-03-29 (Q2)");
  for (const auto& request : stub.requests())
    EXPECT_THAT(request.path, ::testing::Not(HasSubstr("..")));
  // A parsed filing is kept: asking again fetches nothing.
  const auto asked = stub.requests().size();
  EXPECT_EQ(client.xbrl(filing), xbrl);
  EXPECT_EQ(stub.requests().size(), asked);
}

TEST_F(ClientTest, ABrokenDocumentOfAFilingFailsNamingIt) {
  const auto instance = sampleText("apple_10-Q_2025-03-29/aapl-20250329_htm.xml");
  if (!instance) GTEST_SKIP() << "no samples";
  const std::string folder = "/Archives/edgar/data/320193/000032019325000057/";
  const struct {
    const char* name;
    support::StubReply reply;
    const char* says;
  } cases[] = {
      {"aapl-20250329_lab.xml",
       {.body = "<!DOCTYPE html><html><body>Busy</body></html>"},
       "label linkbase aapl-20250329_lab.xml"},
      {"aapl-20250329_lab.xml", {.body = "  \n"}, "empty document: "},
      {"aapl-20250329_pre.xml", {.body = ""}, "aapl-20250329_pre.xml"},
      {"aapl-20250329_pre.xml", {.status = 404}, "aapl-20250329_pre.xml"},
  };
  for (const auto& [broken, reply, says] : cases) {
    SCOPED_TRACE(says);
    HttpStub server;
    server.on("GET", folder + "index.json", {.body = R"({"directory":{"item":[
        {"name":"aapl-20250329.xsd"},{"name":"aapl-20250329_htm.xml"},
        {"name":"aapl-20250329_lab.xml"},{"name":"aapl-20250329_pre.xml"}]}})"});
    for (const char* name : {"aapl-20250329.xsd", "aapl-20250329_htm.xml", "aapl-20250329_lab.xml",
                             "aapl-20250329_pre.xml"}) {
      server.on("GET", folder + name,
                std::string_view(name) == broken
                    ? reply
                    : support::StubReply{
                          .body = *sampleText(std::string("apple_10-Q_2025-03-29/") + name)});
    }
    Client fresh({.baseUrl = server.url(""), .identity = "x x@example.com"});
    try {
      fresh.xbrl({.cik = 320193, .accession = "0000320193-25-000057", .form = "10-Q"});
      ADD_FAILURE() << "read as whole";
    } catch (const SecError& error) {
      EXPECT_THAT(error.what(), HasSubstr(says));
      EXPECT_THAT(error.what(), HasSubstr(broken));
    }
  }
}

TEST_F(ClientTest, FetchesTheRawFormFourAndThe13FDocuments) {
  stub.on("GET", "/Archives/edgar/data/9/000000000925000001/f4.xml", {.body = R"(<ownershipDocument>
      <nonDerivativeTable><nonDerivativeTransaction><transactionCoding><transactionCode>P</transactionCode>
      </transactionCoding></nonDerivativeTransaction></nonDerivativeTable></ownershipDocument>)"});
  const auto form = client.form4(
      {.cik = 9, .accession = "0000000009-25-000001", .primaryDocument = "xslF345X05/f4.xml"});
  ASSERT_TRUE(form);
  ASSERT_EQ(form->trades.size(), 1u);
  EXPECT_EQ(form->trades[0].type(), "Purchase");

  const std::string folder = "/Archives/edgar/data/9/000000000917000002/";
  stub.on("GET", folder + "index.json",
          {.body = R"({"directory":{"item":[{"name":"primary_doc.xml"},{"name":"table.xml"}]}})"});
  stub.on("GET", folder + "primary_doc.xml", {.body = R"(<edgarSubmission><formData><coverPage>
      <reportCalendarOrQuarter>03-31-2017</reportCalendarOrQuarter><filingManager><name>M</name>
      </filingManager></coverPage></formData></edgarSubmission>)"});
  stub.on("GET", folder + "table.xml", {.body = R"(<informationTable><infoTable><cusip>C1</cusip>
      <value>5</value></infoTable></informationTable>)"});
  const auto report =
      client.report13F({.cik = 9, .accession = "0000000009-17-000002", .filingDate = "2017-05-12"});
  EXPECT_EQ(report.period, "2017-03-31");
  ASSERT_EQ(report.holdings.size(), 1u);
  EXPECT_EQ(report.holdings[0].value, 5000.0);  // filed in thousands
}

}  // namespace
}  // namespace feeds::edgar

namespace feeds::edgar {
namespace {

TEST(RateGate, SpacesRequestsUnderTheLimit) {
  ManualClock clock{support::kTestStart};
  RateGate gate(8);
  // Eleven requests at once: the last may go only after ten intervals, 1.25 seconds.
  Duration last{};
  for (int i = 0; i < 11; ++i) last = gate.reserve();
  EXPECT_EQ(last, 1250ms);
  // Time that passed counts: after a quiet second and a half the next one goes at once.
  clock.advance(3s);
  EXPECT_EQ(gate.reserve(), Duration::zero());
  EXPECT_EQ(gate.reserve(), 125ms);
  EXPECT_THROW(RateGate(0), CheckError);
}

}  // namespace
}  // namespace feeds::edgar
