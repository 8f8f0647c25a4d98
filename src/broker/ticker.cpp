/*
 * Derives a single price from a ticker's quotes and lists its quote fields by name. The market
 * price builds on the midpoint, and a price that cannot be had comes out as NaN, not as an error.
 */
#include "broker/ticker.h"

namespace broker {

double Ticker::midpoint() const { return hasPrice(bid) && hasPrice(ask) ? (bid + ask) / 2 : kNaN; }

double Ticker::marketPrice() const {
  const double middle = midpoint();
  // A last trade outside the quote loses to the midpoint: bid 10, ask 10.2 and last 10.5 give
  // 10.1.
  if (hasPrice(last) && (!hasPrice(middle) || (bid <= last && last <= ask))) return last;
  if (hasPrice(middle)) return middle;
  return hasPrice(last) ? last : close;
}

Record quoteFields(const Ticker& t) {
  return Record{{"bid", t.bid},
                {"bidSize", t.bidSize},
                {"ask", t.ask},
                {"askSize", t.askSize},
                {"last", t.last},
                {"lastSize", t.lastSize},
                {"volume", t.volume},
                {"open", t.open},
                {"high", t.high},
                {"low", t.low},
                {"close", t.close},
                {"vwap", t.vwap},
                {"halted", t.halted},
                {"shortable", t.shortable},
                {"shortableShares", t.shortableShares},
                {"openInterest", t.openInterest},
                {"histVolatility", t.histVolatility},
                {"impliedVolatility", t.impliedVolatility}};
}

}  // namespace broker
