// The client snapshot that every change of the live quote table saves: a table of 500 rows,
// stock and option contracts, written to a cache file.
#include <benchmark/benchmark.h>

#include "support/sandbox.h"
#include "tessaline/cmds/watchlist/wlfreeze.h"
#include "tessaline/host/symbols.h"

namespace {

using namespace tessaline;

host::QuoteTable tableOf(int rows) {
  host::QuoteTable table;
  for (int row = 0; row < rows; ++row) {
    auto entry = std::make_shared<host::QuoteEntry>();
    entry->contract = row % 2 == 0 ? broker::Contract::stock(fmt::format("S{}", row))
                                   : broker::Contract::option("SPXW", "20250117", 5000.0 + row, "C",
                                                              "CBOE", "SPXW");
    entry->contract.conId = 1000 + row;
    entry->symbol = host::lookupKey(entry->contract);
    entry->name = host::nameForContract(entry->contract);
    table.insert(entry);
  }
  return table;
}

void saveSnapshotOf500(benchmark::State& state) {
  const support::TempDir home;
  host::Cache cache(home / "cache.sqlite");
  const host::QuoteTable table = tableOf(500);
  for (auto _ : state) cmds::watchlist::saveSnapshot(cache, 1, table);
}
BENCHMARK(saveSnapshotOf500)->Unit(benchmark::kMillisecond);

}  // namespace
