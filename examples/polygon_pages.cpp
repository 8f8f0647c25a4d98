// Pages through one day of a symbol's trades from the market-data service, a page at a time:
//
//   polygon_pages [SYMBOL [DAY]]        AAPL and 2024-01-05 unless given
//
// The key comes from QUENTRA_POLYGON_KEY (or QUENTRA_MASSIVE_KEY) or ./.env.quentra. Without one
// there is nothing to ask, and it says so and ends with 77, which CTest reads as skipped.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "quentra/polygon.h"

namespace polygon = quentra::polygon;

namespace {

constexpr int kSkipped = 77;
// A busy symbol has millions of trades a day; three pages of 50,000 show the paging.
constexpr int kPagesToRead = 3;

base::Task<> showTrades(std::string symbol, std::string day) {
  const polygon::Session session;
  auto pages = polygon::readAll(polygon::historicalTrades, session, symbol, day);
  while (auto page = co_await pages.next()) {
    const auto& [index, body] = *page;
    const auto trades = body["results"];
    std::cout << "page " << index << ": " << trades.size() << " trades";
    if (const auto first = trades[0]; first.exists()) {
      std::cout << ", first at " << first["price"].value().str();
    }
    std::cout << "\n";
    if (index + 1 == kPagesToRead) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string symbol = argc > 1 ? argv[1] : "AAPL";
  const std::string day = argc > 2 ? argv[2] : "2024-01-05";
  if (polygon::settings()->apiKey().empty()) {
    std::cout << "No market-data key is set (QUENTRA_POLYGON_KEY, or else QUENTRA_MASSIVE_KEY, in "
                 "the environment or ./.env.quentra), so there is nothing to page through.\n";
    return kSkipped;
  }

  boost::asio::io_context loop;
  std::exception_ptr failure;
  boost::asio::co_spawn(loop, showTrades(symbol, day),
                        [&](std::exception_ptr error) { failure = error; });
  loop.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << "polygon_pages: " << error.what() << "\n";
      return 1;
    }
  }
  return 0;
}
