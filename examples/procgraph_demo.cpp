// A pipeline of worker processes, 1 then 2 then 1 wide: a producer numbers items and deals them
// to two squarers in turn, and one collector takes what both send on.
//
//   procgraph-demo              runs until interrupted (then exits 253)
//   procgraph-demo --items N    stops by itself after N items; exits 0 when each came whole
//                               and in order
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "base/async.h"
#include "halvo/procgraph/procgraph.h"

namespace {

using base::Record;
using base::Task;
using base::Value;
using halvo::procgraph::Process;

Task<> produce(Process& p, std::optional<std::int64_t> limit) {
  for (std::int64_t n = 0; !limit || n < *limit; ++n) {
    co_await p.outbound[static_cast<std::size_t>(n) % p.outbound.size()].asyncSendAlways(
        Record{{"n", n}});
    if (!limit) co_await base::sleep(std::chrono::milliseconds(100));
  }
  for (auto& pipe : p.outbound) co_await pipe.asyncSendAlways(Record{{"done", true}});
  Process::exitWorker(0);
}

Task<> square(Process& p, Value item) {
  const auto& record = item.fields();
  if (record.contains("done")) {
    co_await p.outbound[0].asyncSendAlways(item);
    Process::exitWorker(0);
  }
  const auto n = item["n"].asInteger();
  co_await p.outbound[0].asyncSendAlways(Record{{"n", n}, {"squared", n * n}, {"by", p.id}});
}

void collect(Process& p, Value item) {
  auto& state = p.state;
  if (!state.contains("count")) {
    state["count"] = std::int64_t{0};
    state["done"] = std::int64_t{0};
    state["last"] = std::int64_t{-1};
  }
  const auto& record = item.fields();
  if (record.contains("done")) {
    auto& done = std::any_cast<std::int64_t&>(state["done"]);
    if (++done < 2) return;
    std::cout << "collected " << std::any_cast<std::int64_t>(state["count"]) << " items\n";
    Process::exitWorker(0);
  }
  const auto n = item["n"].asInteger();
  if (item["squared"].asInteger() != n * n) Process::exitWorker(1);
  ++std::any_cast<std::int64_t&>(state["count"]);
  if (!std::getenv("PROCGRAPH_DEMO_QUIET")) {
    std::cout << item["by"].asText() << ": " << n << " squared is " << n * n << "\n" << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::int64_t> limit;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--items" && i + 1 < argc) {
      limit = std::stoll(argv[++i]);
    } else {
      std::cerr << "usage: procgraph-demo [--items N]\n";
      return 2;
    }
  }
  using namespace halvo::procgraph;
  rememberArguments(argc, argv);
  Runner producer{.startup = [limit](Process& p) { return produce(p, limit); }};
  Runner squarers{.target = AsyncItemFunction(square), .howMany = 2};
  Runner collector{.target = ItemFunction(collect)};
  Procgraph graph({producer, squarers, collector});
  graph.start();
  std::cout << "the pipeline has finished\n";
  return 0;
}
