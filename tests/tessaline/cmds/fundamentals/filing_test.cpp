/*
 * Runs the filings report against recorded SEC replies served by a local stub. The report turns a
 * ticker into a company number, reads that company's list of submissions and either filters it by
 * form or, for the word "detail", opens the index page of one filing.
 */
#include "tessaline/cmds/fundamentals/filing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::cmds::fundamentals {
namespace {

// Gives nothing when the sample folder or the file is absent, so that the caller can skip instead
// of failing.
std::optional<std::string> sample(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

TEST(Filings, ListsByFormAndShowsOneFilingsDetail) {
  const auto submissions = sample("submissions_CIK0000320193.json");
  if (!submissions) GTEST_SKIP() << "no samples";
  ManualClock clock{support::kTestStart};
  support::HttpStub stub;
  feeds::edgar::Client client{{.baseUrl = stub.url(""), .identity = "Test Desk test@example.com"}};
  stub.on("GET", "/files/company_tickers.json", {.body = *sample("company_tickers.json")});
  stub.on("GET", "/submissions/CIK0000320193.json", {.body = *submissions});

  const auto all = filingsReport(client, " aapl ", "", "");
  EXPECT_EQ(all["symbol"], Value("AAPL"));
  EXPECT_EQ(all["count"], Value(30));
  const auto annual = filingsReport(client, "AAPL", "10-k", "");
  // Without this check the loop below would pass on an empty list.
  ASSERT_GT(annual["count"].asInteger(), 0);
  for (const auto& row : annual["filings"].items()) EXPECT_EQ(row["form"], Value("10-K"));
  // The form is matched without regard to case, so "10-k" and "10-K" must find the same number of
  // filings.
  EXPECT_EQ(filingsReport(client, "AAPL", "10-K", "")["filings"].items().size(),
            annual["filings"].items().size());

  // The folder name is the accession number without its dashes, and the page name keeps them; the
  // company number has no leading zeros here, unlike in the submissions path.
  stub.on("GET", "/Archives/edgar/data/320193/000032019323000106/0000320193-23-000106-index.htm",
          {.body = *sample("filing_index_page_10-K.html")});
  // "Detail" in the place of a form, in either case, makes the last argument an accession number.
  const auto detail = filingsReport(client, "AAPL", "Detail", "0000320193-23-000106");
  ASSERT_FALSE(detail.fields().contains("error")) << detail;
  EXPECT_EQ(detail["form"], Value("10-K"));
  EXPECT_EQ(detail["cik"], Value(320193));
  EXPECT_THAT(detail["url"].asText(),
              ::testing::EndsWith("/000032019323000106/0000320193-23-000106-index.htm"));
  EXPECT_FALSE(detail["exhibits"].items().empty());
  // A word that is not an accession number gets an error record quoting it as typed.
  EXPECT_EQ(filingsReport(client, "AAPL", "detail", "../../x")["error"],
            Value("Filing not found: ../../x"));
  EXPECT_EQ(filingsReport(client, "", "", "")["error"],
            Value("Symbol is required. Usage: filings <symbol> [type]"));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
