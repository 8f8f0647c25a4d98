// math: the calculator at the prompt, over live prices, rows and account values.
#include <exception>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "tessaline/calc.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::utilities {
namespace {

// Joins the typed words into one expression, has the calculator evaluate it against the console
// state, and returns the result or the error as a record with a `success` flag. StateSource is the
// calculator's view of the console: it looks up quotes, account fields and dividends on demand and
// hands back plain figures. run() has no wait in it, so no other task on its loop comes between
// two lookups of the same expression.
constexpr std::string_view kHelp =
    R"(Evaluate expressions with live portfolio data and market prices.

    Uses prefix (Lisp-style) notation: (OPERATOR arg1 arg2 ...)

    Requires a live gateway — without it all forms fail with 503.

    Portfolio variables (expanded from account data):
        :AF       AvailableFunds
        :BP/:BP4  BuyingPower (tier 4)
        :BP3      BuyingPower (tier 3)
        :BP2      BuyingPower (tier 2)
        :NL       NetLiquidation
        :GPV      GrossPositionValue
        :TCV      TotalCashValue
        :DPL      DailyPnL
        :UPL      UnrealizedPnL
        :RPL      RealizedPnL
        :OMV      OptionMarketValue
        :EL       ExcessLiquidity
        :SMA      SMA balance
        :EWL      EquityWithLoanValue
        :MMR      MaintMarginReq
        :DIM      Dividend this month
        :DIY      Dividend this year

    Positional lookup (last N added symbols):
        :1 :2 :3 ...    Quote price by position in watchlist

    Symbol lookup (auto-resolved to mid/last price):
        AAPL SPY NVDA   Any ticker in the quote cache

    Functions:
        (+ a b ...)          Sum
        (- a b ...)          Subtract (unary: negate)
        (* a b ...)          Multiply
        (/ a b ...)          Divide
        (gains start end)    Percentage change: ((end-start)/start)*100
        (grow base pct yrs)  Compound growth: base * (1+pct/100)^yrs
        (o qty price [mul])  Option value: qty * mul * price (default mul=100)
        (og qty entry exit [mul])  Option gain/loss
        (ac size price ...)  Average cost: weighted avg of (size,price) pairs
        (r val [decimals])   Round
        (abs val)            Absolute value

    Usage:
        math <expression>

    Arguments:
        * expression: Prefix-notation expression

    Returns:
        Dictionary with keys:
            - command: The expression evaluated
            - result: The calculated result
            - success: Whether calculation succeeded

    Examples:
        # Arithmetic: 100 divided by 3, 33.33333333
        math (/ 100 3)

        # Nested: 900
        math (* (+ 100 200) 3)

        # Shares affordable at AAPL's price
        math (/ 3000 AAPL)

        # Cost of 10 shares of AAPL
        math (* AAPL 10)

        # Most shares buying power buys
        math (/ :BP AAPL)

        # Leverage ratio
        math (/ :GPV :NL)

        # 70% of buying power
        math (* 0.7 (/ :BP AAPL))

        # Gain in percent: 10.71428571
        math (gains 280 310)

        # 20K growing 6% a year for 30 years: 114,869
        math (grow 20000 6 30)

        # Round: 3.14
        math (r 3.14159 2)
)";

calc::QuoteFigures figuresOf(const host::QuoteEntry& entry) {
  // The values are matched to fields by position, so this order has to follow the declaration of
  // calc::QuoteFigures. Each figure is passed on as it stands, NaN included.
  return {entry.contract.localSymbol,
          entry.bid(),
          entry.ask(),
          entry.bidSize(),
          entry.askSize(),
          entry.last(),
          entry.close()};
}

/// The console state as the calculator reads it.
class StateSource final : public calc::CalcSource {
 public:
  // Only a reference is kept, so the state must outlive the source; run() makes a new source for
  // each expression and drops it afterwards.
  explicit StateSource(const host::State& state) : state_(state) {}

  std::optional<calc::QuoteFigures> row(std::size_t row) const override {
    const auto entry = state_.quoteState.row(row);
    // A row that does not exist gives no figures at all instead of zeros, so the calculator can
    // tell a missing quote from a price.
    if (!entry) return std::nullopt;
    return figuresOf(*entry);
  }
  std::optional<calc::QuoteFigures> symbol(std::string_view key) const override {
    const auto entry = state_.quoteState.find(key);
    if (!entry) return std::nullopt;
    return figuresOf(*entry);
  }
  std::optional<double> accountField(std::string_view field) const override {
    // find() gives a pointer, so a field that stands at 0 is told apart from one that is not
    // there.
    const double* value = state_.accountStatus.find(std::string(field));
    if (!value) return std::nullopt;
    return *value;
  }
  double dividendsThisMonth() const override { return state_.dim(); }
  double dividendsThisYear() const override { return state_.diy(); }

 private:
  const host::State& state_;
};

/// Digits before the point that the log line writes out in full. A larger figure, such as the
/// literal 1e999999 gives, takes its exponent form: a million digits help nobody, and writing
/// them takes seconds.
constexpr std::int64_t kWidestFixed = 40;

/// The value as the log line shows it: four decimals with thousands separators; NaN and the
/// infinities by their names, as the result shows them.
std::string shownValue(const Decimal& value) {
  // adjusted() is the power of ten of the leading digit: 1234567.891 has 6 and shows as
  // 1,234,567.8910, 1e39 has 39 and is still written out, and 1e40 takes the exponent form. The
  // finite test comes first, since NaN and the infinities have no such power.
  if (value.isFinite() && value.adjusted() < kWidestFixed) return formatted("{:,.4f}", value);
  return value.str();
}

struct IOpCalculator final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words parts;

  DArgs argmap() override { return {DArg("*parts", parts).desc("Calculator input")}; }

  Task<Value> run() override {
    if (parts.empty()) {
      log::warning("[math] No expression provided!");
      co_return Record{{"error", "No expression provided"}, {"success", false}};
    }
    // The words are rejoined with single spaces, and `command` in the result reports this text,
    // not the spacing as typed.
    const auto text = join(parts, " ");
    try {
      const StateSource source(state);
      const auto value = calc::Calculator(source).calc(text);
      // Thrown inside the try, so an expression without a value ends in the same kind of failure
      // record as one that cannot be evaluated.
      if (!value) throw calc::EvalError("the expression has no value to show");
      log::info("[{}]: {}", text, shownValue(*value));
      // The result keeps the value as the calculator gave it; the four decimals apply to the log
      // line alone, which shows 33.3333 for (/ 100 3).
      co_return Record{{"command", text}, {"result", *value}, {"success", true}};
    } catch (const std::exception& failure) {
      log::warning("[{}]: calculation error: {}!", text, failure.what());
      co_return Record{{"command", text}, {"error", failure.what()}, {"success", false}};
    }
  }
};

}  // namespace

CommandClass math() {
  return command<IOpCalculator>({.names = {"math"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
