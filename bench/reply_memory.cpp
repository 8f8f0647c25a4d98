// How much memory reading each large reply of an outside service takes, per byte of the reply:
// the most the process holds while reading, above what it held with the reply in hand
// (`peak_per_byte`). The replies are made here, some 20 MB each, in the shapes the services send.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <functional>
#include <string>

#include "base/json.h"
#include "base/json_document.h"
#include "feeds/edgar/documents.h"
#include "feeds/edgar/xbrl.h"
#include "feeds/yahoo/client.h"
#include "support/heap.h"
#include "tessaline/tradier.h"

namespace {

// This is a floor, not a cap: 20 * 2^20 = 20,971,520 bytes, and a text built to it ends slightly
// longer.
constexpr std::size_t kReplyBytes = std::size_t{20} << 20;

/// Items made by `item(i)` and parted by commas until the text passes `bytes`.
std::string repeated(std::string_view head, const std::function<std::string(int)>& item,
                     std::string_view tail, std::size_t bytes = kReplyBytes) {
  std::string text(head);
  // The spare mebibyte takes the tail and the last item, which may start just under the limit, so
  // the text need not grow again. The largest item here, one concept of `companyFacts`, is about
  // 176 KB.
  text.reserve(bytes + (std::size_t{1} << 20));
  // The size is tested between items, so the last one is written whole and the JSON stays well
  // formed. If the head alone reaches `bytes`, no item is made.
  for (int i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += ',';
    text += item(i);
  }
  text += tail;
  return text;
}

std::string tradierChain() {
  return repeated(
      R"({"options":{"option":[)",
      [](int i) {
        // Items pass through fmt, where a doubled brace stands for one; the head and tail do not,
        // so their braces are single. An item is about 600 bytes, so `i` ends near 35,000 and five
        // padded digits keep the symbols distinct and equally long.
        return fmt::format(
            R"({{"symbol":"SPXW261218P0{:05d}000","description":"SPXW Dec 18 2026 ${}.00 Put",)"
            R"("exch":"Z","type":"option","last":null,"change":null,"volume":0,"open":null,)"
            R"("high":null,"low":null,"close":null,"bid":0.0,"ask":0.01,"underlying":"SPX",)"
            R"("strike":{}.0,"change_percentage":null,"average_volume":0,"last_volume":0,)"
            R"("bid_date":1557171657000,"asksize":611,"askexch":"Z","open_interest":{},)"
            R"("contract_size":100,"expiration_date":"2026-12-18","option_type":"{}",)"
            R"("root_symbol":"SPXW","greeks":{{"delta":-0.0042,"gamma":0.0019,"theta":-0.0021,)"
            R"("vega":0.0004,"mid_iv":0.7185,"updated_at":"2019-05-06 19:59:59"}}}})",
            i, i, i + 1, i % 97 + 1, i % 2 ? "put" : "call");
      },
      "]}}");
}

std::string companyFacts() {
  return repeated(
      R"({"cik": 7, "entityName": "Handmade", "facts": {"us-gaap": {)",
      [](int concept_) {
        std::string rows;
        // A concept is a thousand rows of about 176 bytes, so some 120 concepts fill the reply.
        // The month is `row % 12 + 1`: row 11 gives 12 and row 12 starts again at 01.
        for (int row = 0; row < 1000; ++row) {
          rows += fmt::format(
              R"({}{{"start": "2019-{:02d}-01", "end": "2019-{:02d}-28", "val": {}, )"
              R"("accn": "0000320193-19-{:06d}", "fy": 2019, "fp": "Q1", "form": "10-Q", )"
              R"("filed": "2019-05-01", "frame": "CY2019Q1"}})",
              row ? "," : "", row % 12 + 1, row % 12 + 1, row * 1000, row);
        }
        // Concepts 0 to 4 take two names by turns, so `NetIncomeLoss` comes three times and
        // `Revenues` twice under the same object. From 5 on each has its own name, such as
        // `Other5`.
        const auto name = concept_ < 5 ? std::string(concept_ % 2 ? "Revenues" : "NetIncomeLoss")
                                       : fmt::format("Other{}", concept_);
        return fmt::format(R"("{}": {{"label": "A concept", "units": {{"USD": [{}]}}}})", name,
                           rows);
      },
      "}}}");
}

// The size follows from the number of filings, not from `kReplyBytes`: about 157 bytes a filing
// over all columns, so nearly 16 MB.
std::string submissions() {
  // The columns of the recent filings, each as long as the others.
  constexpr int kFilings = 100'000;
  // Entry `i` of every column belongs to the same filing, so a new column must go through this
  // helper to get the same length.
  const auto column = [](std::string_view name, const std::function<std::string(int)>& item) {
    std::string text = fmt::format(R"("{}": [)", name);
    for (int i = 0; i < kFilings; ++i) text += (i ? "," : "") + item(i);
    return text + "]";
  };
  // Three objects are left open here, and the braces in the return close them. The first column
  // follows without a comma; each later one brings its own in front.
  std::string text = R"({"cik": "7", "name": "Seven", "filings": {"recent": {)";
  text +=
      column("accessionNumber", [](int i) { return fmt::format(R"("0000000007-25-{:06d}")", i); });
  for (const char* name : {"filingDate", "reportDate"}) {
    text += ',' + column(name, [](int) { return std::string(R"("2025-02-26")"); });
  }
  text += ',' + column("acceptanceDateTime",
                       [](int) { return std::string(R"("2025-02-26T18:34:19.000Z")"); });
  for (const char* name : {"act", "fileNumber", "filmNumber", "items", "core_type"}) {
    text += ',' + column(name, [](int) { return std::string(R"("34")"); });
  }
  // Filings 0, 3, 6 and so on are the 10-Q ones, 33,334 of the 100,000; the others are form 4.
  text += ',' + column("form", [](int i) { return std::string(i % 3 ? R"("4")" : R"("10-Q")"); });
  text += ',' + column("size", [](int i) { return std::to_string(5000 + i); });
  text += ',' + column("isXBRL", [](int i) { return std::to_string(i % 2); });
  text += ',' + column("isInlineXBRL", [](int i) { return std::to_string(i % 2); });
  text += ',' + column("primaryDocument",
                       [](int i) { return fmt::format(R"("xslF345X05/wk-form4_{}.xml")", i); });
  text += ',' + column("primaryDocDescription", [](int) { return std::string(R"("FORM 4")"); });
  return text + "}}}";
}

std::string yahooTimeseries() {
  return repeated(
      R"({"timeseries": {"result": [)",
      [](int i) {
        std::string points;
        // The four points fall in months 3, 6, 9 and 12 (`3 * p + 3`), one for each of the four
        // timestamps below.
        for (int p = 0; p < 4; ++p) {
          points += fmt::format(
              R"({}{{"dataId": 20100, "asOfDate": "2024-{:02d}-30", "periodType": "3M", )"
              R"("currencyCode": "USD", "reportedValue": {{"raw": {}, "fmt": "{}B"}}}})",
              p ? "," : "", 3 * p + 3, 1.5e9 + i, i);
        }
        // The name under `type` and the key of the points must carry the same `i`, since the key
        // is how the points of a series are found.
        return fmt::format(R"({{"meta": {{"symbol": ["AAPL"], "type": ["quarterlyItem{}"]}}, )"
                           R"("timestamp": [1711843200, 1719705600, 1727654400, 1735603200], )"
                           R"("quarterlyItem{}": [{}]}})",
                           i, i, points);
      },
      R"(], "error": null}})");
}

std::string yahooQuoteSummary() {
  return repeated(
      R"({"quoteSummary": {"result": [{"institutionOwnership": {"ownershipList": [)",
      [](int i) {
        // The sum 1300000000 + i is an `int`, which holds while `i` stays below about 847 million;
        // at some 280 bytes an item it ends near 75,000. The larger literal is already a 64-bit
        // one.
        return fmt::format(
            R"({{"maxAge": 1, "reportDate": {{"raw": 1711843200, "fmt": "2024-03-31"}}, )"
            R"("organization": "Holder number {}", "pctHeld": {{"raw": 0.0123, "fmt": "1.23%"}}, )"
            R"("position": {{"raw": {}, "fmt": "1.3B", "longFmt": "1,300,000,000"}}, )"
            R"("value": {{"raw": {}, "fmt": "228.7B"}}}})",
            i, 1300000000 + i, 228700000000 + i);
      },
      R"(]}}], "error": null}})");
}

std::string marketDataPage() {
  return repeated(
      R"({"ticker": "AAPL", "status": "OK", "results": [)",
      [](int i) {
        // The bars are a minute apart. The cast comes before the product because 60000 * i would
        // overflow an `int` from i = 35,792, and a page holds about 190,000 bars.
        return fmt::format(
            R"({{"v": {}, "vw": 187.4412, "o": 187.15, "c": 187.44, "h": 187.69, "l": 187.1, )"
            R"("t": {}, "n": 112}})",
            10000 + i, 1704205800000 + 60000 * static_cast<std::int64_t>(i));
      },
      R"(], "next_url": "https://api.example.com/v2/next"})");
}

/// Reads the reply once per round and reports the most it took.
void measure(benchmark::State& state, const std::string& reply,
             const std::function<void(std::string)>& read) {
  std::size_t most = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // As a body comes from the network: grown as it came, with room past its end.
    std::string body;
    // simdjson may read this many bytes past the end of a text, so with the room in place a reader
    // need not copy the body to gain it. The assignment below reuses the buffer; constructing the
    // string from `reply` would not promise the room.
    body.reserve(reply.size() + simdjson::SIMDJSON_PADDING);
    body = reply;
    // The peak is restarted only once the body is filled, so that making the copy is not charged
    // to the reader. Where that cannot be done the run ends here without counters.
    if (!support::restartPeakResident()) return state.SkipWithError("the platform does not say");
    const auto start = support::peakResidentBytes();
    state.ResumeTiming();
    // Moving hands the buffer itself to the reader. Passing a copy would add a whole reply to the
    // peak, about 1.0 in `peak_per_byte`.
    read(std::move(body));
    state.PauseTiming();
    const auto peak = support::peakResidentBytes();
    // The difference is unsigned and would wrap if the peak were below the start, hence the
    // comparison first. The largest round counts, not the mean.
    if (start && peak && *peak > *start) most = std::max(most, *peak - *start);
    state.ResumeTiming();
  }
  // Counted in millions of bytes, so a reply of 20 MiB shows as about 21. If reading it adds 42 MB
  // at the peak, the next counter shows 2.0.
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  // Above the body itself, which the console holds already.
  state.counters["peak_per_byte"] = static_cast<double>(most) / static_cast<double>(reply.size());
}

// The reply is made once, before the first round. The parsed result lives until the end of the
// lambda's statement, so the peak includes it.
void TradierChain(benchmark::State& state) {
  measure(state, tradierChain(), [](std::string body) {
    benchmark::DoNotOptimize(tessaline::tradier::readChain(std::move(body)));
  });
}
BENCHMARK(TradierChain)->Unit(benchmark::kMillisecond)->Iterations(3);

void SecCompanyFacts(benchmark::State& state) {
  measure(state, companyFacts(), [](std::string body) {
    benchmark::DoNotOptimize(feeds::edgar::CompanyFacts::parse(std::move(body)));
  });
}
BENCHMARK(SecCompanyFacts)->Unit(benchmark::kMillisecond)->Iterations(3);

void SecSubmissions(benchmark::State& state) {
  measure(state, submissions(), [](std::string body) {
    benchmark::DoNotOptimize(feeds::edgar::parseSubmissions(std::move(body), true, "Seven [7]"));
  });
}
BENCHMARK(SecSubmissions)->Unit(benchmark::kMillisecond)->Iterations(3);

void YahooTimeseries(benchmark::State& state) {
  measure(state, yahooTimeseries(), [](std::string body) {
    benchmark::DoNotOptimize(feeds::yahoo::readTimeseries(std::move(body), "timeseries of AAPL"));
  });
}
BENCHMARK(YahooTimeseries)->Unit(benchmark::kMillisecond)->Iterations(3);

void YahooQuoteSummary(benchmark::State& state) {
  measure(state, yahooQuoteSummary(), [](std::string body) {
    // The section asked for is the one the generated reply holds, so the two names must change
    // together.
    benchmark::DoNotOptimize(
        feeds::yahoo::readQuoteSummary(std::move(body), {"institutionOwnership"}, "quoteSummary"));
  });
}
BENCHMARK(YahooQuoteSummary)->Unit(benchmark::kMillisecond)->Iterations(3);

void MarketDataPage(benchmark::State& state) {
  measure(state, marketDataPage(), [](std::string body) {
    // As the market-data client reads a page for its caller.
    benchmark::DoNotOptimize(base::JsonDocument::read(std::move(body), "the page"));
  });
}
BENCHMARK(MarketDataPage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
