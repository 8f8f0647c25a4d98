// Apple's filings as the recorded samples hold them, served on loopback.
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

/// The service as the samples show it: Apple's lists, two quarterly reports and an annual one.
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
      const auto base = support::samplePath(std::string("edgar/") + folder);
      std::string items;
      for (const auto& entry : std::filesystem::directory_iterator(*base)) {
        const auto name = entry.path().filename().string();
        items += fmt::format("{}{{\"name\":\"{}\"}}", items.empty() ? "" : ",", name);
        stub.on("GET", fmt::format("/Archives/edgar/data/320193/{}/{}", accession, name),
                {.body = readFile(entry.path())});
      }
      stub.on("GET", fmt::format("/Archives/edgar/data/320193/{}/index.json", accession),
              {.body = fmt::format(R"({{"directory":{{"item":[{}]}}}})", items)});
    }
  }
};

}  // namespace tessaline::cmds::fundamentals
