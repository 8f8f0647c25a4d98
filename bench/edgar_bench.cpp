// How much the statement readers cost over the bare parsers on the same documents: Apple's
// 10-K to its income statement, and its company facts to sixteen quarters. Each reader's
// `times_bare` is that ratio, timed round by round in the same run.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <simdjson.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "feeds/edgar/xbrl.h"
#include "support/sandbox.h"

namespace {

using feeds::edgar::CompanyFacts;
using feeds::edgar::StatementKind;
using feeds::edgar::XbrlDocuments;
using feeds::edgar::XbrlFiling;

std::optional<std::string> sample(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return base::readFile(*path);
}

std::optional<XbrlDocuments> annualReport() {
  const std::string stem = "apple_10-K_2023-09-30/aapl-20230930";
  auto instance = sample(stem + "_htm.xml");
  if (!instance) return std::nullopt;
  return XbrlDocuments{.instance = *instance,
                       .schema = *sample(stem + ".xsd"),
                       .presentation = *sample(stem + "_pre.xml"),
                       .labels = *sample(stem + "_lab.xml")};
}

using Clock = std::chrono::steady_clock;

void parseBare(const XbrlDocuments& documents) {
  for (const auto* text :
       {&documents.instance, &documents.schema, &documents.presentation, &documents.labels}) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_buffer(text->data(), text->size()));
  }
}

/// Each round times the bare parse beside the reader, and `times_bare` says how many times the
/// bare parse the reader takes, within one run.
class BesideBare {
 public:
  template <class Work>
  void bare(Work&& work) {
    const auto start = Clock::now();
    work();
    bare_ += Clock::now() - start;
  }
  void report(benchmark::State& state) const {
    state.counters["times_bare"] =
        std::chrono::duration<double>(read_).count() / std::chrono::duration<double>(bare_).count();
  }
  template <class Work>
  void read(Work&& work) {
    const auto start = Clock::now();
    work();
    read_ += Clock::now() - start;
  }

 private:
  Clock::duration bare_{};
  Clock::duration read_{};
};

void BarePugixmlParse(benchmark::State& state) {
  const auto documents = annualReport();
  if (!documents) return state.SkipWithError("no samples");
  for (auto _ : state) parseBare(*documents);
}
BENCHMARK(BarePugixmlParse)->Unit(benchmark::kMillisecond);

void AnnualReportToIncomeStatement(benchmark::State& state) {
  const auto documents = annualReport();
  if (!documents) return state.SkipWithError("no samples");
  BesideBare beside;
  for (auto _ : state) {
    state.PauseTiming();
    beside.bare([&] { parseBare(*documents); });
    state.ResumeTiming();
    beside.read([&] {
      const auto filing = XbrlFiling::parse(*documents);
      benchmark::DoNotOptimize(filing->statement(StatementKind::income));
    });
  }
  beside.report(state);
}
BENCHMARK(AnnualReportToIncomeStatement)->Unit(benchmark::kMillisecond);

void BareSimdjsonParse(benchmark::State& state) {
  const auto json = sample("companyfacts_CIK0000320193.json");
  if (!json) return state.SkipWithError("no samples");
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(*json);
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(padded));
}
BENCHMARK(BareSimdjsonParse)->Unit(benchmark::kMillisecond);

void CompanyFactsToSixteenQuarters(benchmark::State& state) {
  const auto json = sample("companyfacts_CIK0000320193.json");
  if (!json) return state.SkipWithError("no samples");
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(*json);
  BesideBare beside;
  for (auto _ : state) {
    // The reader takes its text as it takes a reply's body, which has room past its end.
    state.PauseTiming();
    std::string text;
    text.reserve(json->size() + simdjson::SIMDJSON_PADDING);
    text = *json;
    beside.bare([&] { benchmark::DoNotOptimize(parser.parse(padded)); });
    state.ResumeTiming();
    beside.read([&] {
      const auto facts = CompanyFacts::parse(std::move(text));
      benchmark::DoNotOptimize(facts->statement(StatementKind::income, 16, false));
    });
  }
  beside.report(state);
}
BENCHMARK(CompanyFactsToSixteenQuarters)->Unit(benchmark::kMillisecond);

}  // namespace
