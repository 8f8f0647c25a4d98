// One quote stream as the gateway would send it: its greeting, the frames that open a session,
// then price and size ticks round 500 tickers. The tick benchmark replays it and `tick-stream`
// writes it to a file, so that another client can be timed on the very same bytes.
#pragma once

#include <string>

#include "broker/wire/fields.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"

namespace tickstream {

inline constexpr int kTickers = 500;
/// Half of them prices, half sizes; the last one is a price.
inline constexpr int kTicks = 200000;

/// The gateway's first frame: its version and the time of the connection.
inline std::string greeting() {
  broker::wire::Writer hello;
  hello(broker::wire::kServerVersion);
  hello("20261228 09:30:00 EST");
  return broker::wire::frame(hello.take());
}

/// What follows the greeting: the next order id, the account, then the ticks. Ticker ids run
/// from 1 to kTickers.
inline std::string session() {
  using namespace broker::wire;
  static constexpr int kPriceFields[] = {1, 2, 4};    // bid, ask, last
  static constexpr int kSizeFields[] = {0, 3, 5, 8};  // their sizes and the volume
  std::string stream = frame(encode(NextValidId{1})) + frame(encode(ManagedAccounts{"DU0000001"}));
  for (int i = 0; i < kTicks / 2; ++i) {
    const int ticker = 1 + i % kTickers;
    const int round = i / kTickers;
    stream += frame(encode(TickSize{ticker, kSizeFields[round % 4], 100.0 + i % 300}));
    stream += frame(encode(
        TickPrice{ticker, kPriceFields[round % 3], 100 + (i % 977) * 0.01, 100.0 + i % 200, 0}));
  }
  return stream;
}

}  // namespace tickstream
