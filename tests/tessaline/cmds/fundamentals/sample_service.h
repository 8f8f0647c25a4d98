// The recorded samples served on loopback: Apple's lists, facts and reports, and one report each
// of Amazon and Tesla.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "feeds/edgar/client.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

inline std::optional<std::string> sample(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

/// Serves the sample folder's documents as the filing `accession` of `cik`, with its index.
inline void serveFiling(support::HttpStub& stub, std::int64_t cik, const std::string& accession,
                        const std::string& folder) {
  const auto base = support::samplePath("edgar/" + folder);
  std::string items;
  for (const auto& entry : std::filesystem::directory_iterator(*base)) {
    const auto name = entry.path().filename().string();
    items += fmt::format("{}{{\"name\":\"{}\"}}", items.empty() ? "" : ",", name);
    stub.on("GET", fmt::format("/Archives/edgar/data/{}/{}/{}", cik, accession, name),
            {.body = readFile(entry.path())});
  }
  stub.on("GET", fmt::format("/Archives/edgar/data/{}/{}/index.json", cik, accession),
          {.body = fmt::format(R"({{"directory":{{"item":[{}]}}}})", items)});
}

/// A submissions list of one filing, for a company whose list is not among the samples.
inline std::string oneFiling(std::int64_t cik, const std::string& name, const std::string& form,
                             const std::string& accession, const std::string& reportDate) {
  return fmt::format(
      R"({{"cik": "{}", "name": "{}", "filings": {{"recent": {{"accessionNumber": ["{}"],
          "form": ["{}"], "reportDate": ["{}"], "isXBRL": [1], "isInlineXBRL": [1]}}}}}})",
      cik, name, accession, form, reportDate);
}

/// The service as the samples show it: Apple's lists, two quarterly reports and an annual one;
/// Amazon's annual report for 2022 and Tesla's report of the second quarter of 2024.
struct SampleService : ::testing::Test {
  ManualClock clock{support::kTestStart};
  support::HttpStub stub;
  feeds::edgar::Client client{{.baseUrl = stub.url(""), .identity = "Test Desk test@example.com"}};

  void SetUp() override {
    if (!sample("company_tickers.json")) GTEST_SKIP() << "no samples";
    stub.on("GET", "/files/company_tickers.json", {.body = *sample("company_tickers.json")});
    stub.on("GET", "/submissions/CIK0000320193.json",
            {.body = *sample("submissions_CIK0000320193.json")});
    // The older pages of the history are not among the samples.
    stub.on("GET", "/submissions/CIK0000320193-submissions-001.json",
            {.body = R"({"accessionNumber": [], "form": []})"});
    stub.on("GET", "/api/xbrl/companyfacts/CIK0000320193.json",
            {.body = *sample("companyfacts_CIK0000320193.json")});
    for (const auto& [folder, accession] :
         {std::pair{"apple_10-K_2023-09-30", "000032019323000106"},
          std::pair{"apple_10-Q_2023-07-01", "000032019323000077"},
          std::pair{"apple_10-Q_2025-03-29", "000032019325000057"}}) {
      serveFiling(stub, 320193, accession, folder);
    }
    stub.on("GET", "/submissions/CIK0001018724.json",
            {.body = oneFiling(1018724, "AMAZON COM INC", "10-K", "0001018724-23-000004",
                               "2022-12-31")});
    serveFiling(stub, 1018724, "000101872423000004", "amazon_10-K_2022-12-31");
    // The samples do not record the accession number of Tesla's report: any will do here.
    stub.on(
        "GET", "/submissions/CIK0001318605.json",
        {.body = oneFiling(1318605, "Tesla, Inc.", "10-Q", "0001318605-24-000001", "2024-06-30")});
    serveFiling(stub, 1318605, "000131860524000001", "tesla_10-Q_2024-06-30");
  }
};

}  // namespace tessaline::cmds::fundamentals
