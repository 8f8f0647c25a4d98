// straddle: quotes a straddle, strangles or vertical spreads around the at-the-money strike of an
// underlying, as one spread on the live quote table. It places no order.
#include "tessaline/cmds/indicators/straddle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/calendar.h"
#include "base/log.h"
#include "base/number.h"
#include "base/occ.h"
#include "base/shell.h"
#include "halvo/numeric.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::indicators {

namespace {

constexpr std::string_view kHelp =
    R"(Generate straddle/strangle quotes for a symbol. ONLY adds quotes, does NOT place orders.

    Usage:
        straddle <symbol> <widths...>
        straddle <symbol> vertical [call|put] <offset1> <offset2>
        straddle <symbol> v [c|p] <offset1> <offset2>

    Arguments:
        * symbol: Underlying: a stock, a future or an index (SPX quotes SPXW, NDX quotes NDXP)
        * widths: Points from the ATM price for each straddle (0) or strangle; negative is short
        * vertical, v: Vertical spreads; the numbers that follow are strike offsets from ATM
        * call/put, c/p: The side of the vertical spread (cs/ps add a third sold leg)

    Returns:
        The record of the add command that quoted the legs, or None or False when no legs
        could be built.

    Examples:
        # ATM straddle
        straddle AAPL 0

        # Buy the ATM straddle, sell the strangle 10 points out
        straddle AAPL 0 -10

        # Vertical call spread
        straddle AAPL vertical call 0 10

        # Vertical put spread, shorthand
        straddle AAPL v p -5 -10)";

constexpr std::string_view kSymbolDesc =
    "Underlying for contracts to use for ATM quote and leg choices (we auto-convert SPX->SPXW "
    "and NDX->NDXP)";
constexpr std::string_view kWidthsDesc =
    "How many points apart to place your legs (can be 0 to just to strangle P/C ATM). Multiple "
    "widths can be defined. Positive widths are long and negative widths are short (all widths "
    "are priced in points away from ATM).";

// Compares exactly, case included, so callers must pass upper-case words; run converts the widths
// before they get here.
bool isOneOf(const std::string& word, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, word) != choices.end();
}

// The empty test is needed because all_of is true for an empty word.
bool lettersOnly(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) { return isLetter(c); });
}

// Turns a word into a finite number or throws. A word of letters alone, such as NAN or INF, is
// refused before parsing, and the finite test catches any other text that parses to no usable
// number.
double widthOf(const std::string& word) {
  if (lettersOnly(word)) throw std::invalid_argument(fmt::format("Not a width: {}", word));
  const auto width = parseNumber(word);
  if (!width || !std::isfinite(*width)) {
    throw std::invalid_argument(fmt::format("Not a width: {}", word));
  }
  return *width;
}

}  // namespace

// Reads the words from left to right as a small state machine: a mode word sets the strategy, a
// vertical then expects a side, and any other word is a number that adds legs. Widths "0 -10" at a
// price of 100, with strikes every 5 points, buy the put and call at 100 and sell the put at 90
// and the call at 110. Bad words and unusable strikes throw std::invalid_argument.
LegPlan buildLegs(const Words& widths, std::span<const double> strikes, double price) {
  // `nearest` indexes the strikes with whatever position it is given, so an empty list has to be
  // refused first.
  if (strikes.empty()) throw std::invalid_argument("No strikes to build legs from");
  const auto nearest = [&](double target) { return strikes[host::find_nearest(strikes, target)]; };

  LegPlan plan;
  plan.atm = nearest(price);
  // The starting mode, which lets plain numbers work without a mode word in front.
  std::string strategy = "STRADDLE";
  std::string side;
  // True after a vertical leg was bought, so that the next one is sold. It starts false, which
  // makes the first leg a purchase.
  bool currentlyLong = false;
  int straddleWidths = 0;
  int verticalLegs = 0;

  for (const std::string& word : widths) {
    if (isOneOf(word, {"STRADDLE", "STRANGLE", "VERTICAL", "VERT", "S", "V"})) {
      // A mode word resets the side, but a vertical keeps alternating where it left off.
      strategy = word;
      side.clear();
      continue;
    }
    if (isOneOf(strategy, {"STRADDLE", "STRANGLE", "S"})) {
      double width = widthOf(word);
      side.clear();
      // Starts the alternation over, so a vertical that follows a straddle begins with a purchase
      // again.
      currentlyLong = false;
      // A plain `width >= 0` would treat -0 as long, because it compares equal to 0. copysign
      // reads the sign bit, which is how "-0" sells the at-the-money straddle.
      const bool buildLong = std::copysign(1.0, width) > 0;  // 0 is long, -0 short
      width = std::fabs(width);
      // Both targets are measured from the price, not from the at-the-money strike. At 101.3 with
      // strikes every 5 points, width 5 aims at 96.3 and 106.3 and takes 95 and 105, around 100.
      plan.put = nearest(price - width);
      plan.call = nearest(price + width);
      // Equality is allowed, since width 0 puts all three on the same strike.
      if (plan.put > plan.atm || plan.atm > plan.call) {
        throw std::invalid_argument(
            fmt::format("Strikes {} and {} do not surround {}", plan.put, plan.call, plan.atm));
      }
      const std::string action = buildLong ? "BUY" : "SELL";
      plan.legs.push_back({action, 'P', plan.put});
      plan.legs.push_back({action, 'C', plan.call});
      ++straddleWidths;
      continue;
    }
    // The first word after a vertical mode word must be a side. It holds for all the numbers that
    // follow, until the next mode word or straddle width clears it.
    if (side.empty()) {
      if (!isOneOf(word, {"PUT", "CALL", "P", "C", "PS", "CS"})) {
        throw std::invalid_argument(fmt::format("Expected a side (p, c, ps, cs), got: {}", word));
      }
      side = word;
      continue;
    }
    const double width = widthOf(word);
    // The first letter is enough: PUT, P and PS all give P, and CALL, C and CS give C.
    const char right = side.front();
    // Offsets keep their sign here and are added to the price for puts and calls alike; the sign
    // picks the strike, not the direction. "V P -5 -10" at 100 buys the 95 put and sells the 90
    // put.
    plan.legs.push_back({currentlyLong ? "SELL" : "BUY", right, nearest(price + width)});
    ++verticalLegs;
    // The extra sold leg follows only a leg that was itself sold, so it comes with every second
    // number. At 100, "PS -5 -10" buys 95, sells 90 and sells 80 (2.0 × -10), while "CS 5 10" buys
    // 105, sells 110 and sells 115 (1.5 × 10).
    if (currentlyLong && (side == "PS" || side == "CS")) {
      const double further = right == 'P' ? 2.0 : 1.5;
      plan.legs.push_back({"SELL", right, nearest(price + width * further)});
      ++verticalLegs;
    }
    currentlyLong = !currentlyLong;
  }

  // One width alone in straddle mode can be described by a single put, centre and call. With
  // several widths, `put` and `call` hold just the last pair, so the summary would mislead.
  plan.summarise = strategy == "STRADDLE" && straddleWidths == 1 && verticalLegs == 0;
  // Puts the legs in the order of Leg's own comparison instead of the order typed.
  std::ranges::sort(plan.legs);
  return plan;
}

// Writes each leg as action, quantity 1 and option symbol, joined by blanks. The expiration must
// be in YYYYMMDD form: dropping its first two characters turns 20260417 into the 260417 that the
// symbol needs.
std::string spreadText(const std::vector<Leg>& legs, const std::string& root,
                       const std::string& expiration, const std::string& tradingClass) {
  Words texts;
  for (const Leg& leg : legs) {
    std::string text = fmt::format("{} 1 {}{}{}{}", leg.action, root, expiration.substr(2),
                                   leg.right, occStrike(leg.strike));
    // The class is repeated on every leg, since each leg is read as a contract of its own.
    if (!tradingClass.empty()) text += "-" + tradingClass;
    texts.push_back(std::move(text));
  }
  return join(texts, " ");
}

// Binary search, so the list must be sorted. Dates in YYYYMMDD form sort as text in calendar
// order. From 20260417 and 20260424, a start of 20260418 picks the later one and a start of
// 20260417 picks that very day. An empty string means that every expiration lies before the start.
std::string nearestExpiration(const Words& ascending, const std::string& startDate) {
  const auto found = std::ranges::lower_bound(ascending, startDate);
  return found == ascending.end() ? std::string() : *found;
}

namespace {

using broker::Contract;
using broker::Kind;

// Refuses bare numbers, which would be widths typed without a symbol; a row such as ":12" passes
// because of its colon.
bool looksLikeSymbol(const std::string& word) { return !contains(word, " ") && !allDigits(word); }

/// Roots whose options are listed on an index of the same name.
bool indexRoot(const std::string& root) { return isOneOf(root, {"SPX", "NQ", "RTY", "VX", "VIX"}); }

/// The root that the underlying's options trade under.
std::string optionRoot(const Contract& contract) {
  if (contract.symbol == "SPX") return "SPXW";
  if (contract.symbol == "NDX") return "NDXP";
  if (contract.symbol == "VIX") return "VIXW";
  // Options on a future are addressed by the future's symbol with a slash in front.
  if (contract.kind() == Kind::future) return "/" + contract.symbol;
  return contract.symbol;
}

/// A positive whole "roundto" setting, or nothing.
std::optional<std::int64_t> roundingStep(const host::State& state) {
  const std::string* setting = state.localvars.find("roundto");
  if (!setting) return std::nullopt;
  // A setting that is not an integer, is zero or is negative counts as unset, so the caller never
  // rounds to a step of 0.
  const auto step = parseInteger(*setting);
  if (!step || *step <= 0) return std::nullopt;
  return step;
}

// An unset "dte" and one that does not parse both mean 0 days.
int daysToExpiration(const host::State& state) {
  const std::string* setting = state.localvars.find("dte");
  if (!setting) return 0;
  return static_cast<int>(parseInteger(*setting).value_or(0));
}

/// Today in US Eastern time, or tomorrow from the close on, plus `dte` calendar days.
std::string startDate(int dte) {
  // The clock is read once, so the date and the hour tested below belong to the same moment even
  // around midnight.
  const ZonedTime now = ZonedTime::now(easternZone());
  Date date = now.date();
  // From 16:00 on, today's expiration no longer qualifies. On a Friday at 16:30 with a dte of 0
  // the start is Saturday, and nearestExpiration then moves on to the next listed date.
  if (now.timeOfDay() >= std::chrono::hours(16)) date = addDays(date, 1);
  return formatDate(addDays(date, dte), "%Y%m%d");
}

Value legsValue(const std::vector<Leg>& legs) {
  List list;
  for (const Leg& leg : legs)
    list.push_back(List{leg.action, std::string(1, leg.right), leg.strike});
  return list;
}

// Chains other commands: "add" puts the underlying on the quote table, "chain" lists its strikes,
// buildLegs picks the legs, and a second "add" quotes them as one spread. Failures to find a quote
// answer false, a missing price, chain or leg list answers null, and bad input throws.
struct IOpStraddleQuote final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  Words widths;
  /// The at-the-money price to use instead of the quote's, when not zero.
  double overrideATM = 0;

  // The symbol is upper-cased before the check, so later comparisons with names such as "SPX" can
  // be exact.
  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert([](const std::string& word) { return toUpper(word); })
                .verify(looksLikeSymbol)
                .desc(std::string(kSymbolDesc)),
            DArg("*widths", widths).orDefault({"0"}, "0").desc(std::string(kWidthsDesc))};
  }

  Task<Value> run() override {
    // Repeats the default of argmap for the case where the words arrive empty, so buildLegs always
    // has something to read.
    if (widths.empty()) widths = {"0"};
    // buildLegs and isOneOf know the mode and side words in upper case only.
    for (std::string& word : widths) word = toUpper(word);

    std::string tradingClass;
    std::string prefix;
    Contract contract;
    // A leading colon refers to a row of the quote table, whose contract is used as it stands. A
    // typed name has to be looked up and qualified first.
    const bool fromRow = symbol.starts_with(':');
    if (fromRow) {
      const host::QuoteRef row = state.quoteResolve(symbol);
      if (!row) throw std::invalid_argument(fmt::format("No quote in row {}", symbol));
      // From here on the symbol is the row's key, which the log lines use in place of ":12" or the
      // like.
      symbol = row.key;
      contract = *row.contract;
    } else {
      // "NDX-NDXP" splits into the symbol NDX and the trading class NDXP. The class is copied out
      // before the resize cuts it off.
      if (const auto dash = symbol.find('-'); dash != std::string::npos) {
        tradingClass = symbol.substr(dash + 1);
        symbol.resize(dash);
      }
      // Kept as a separate variable because the same prefix is needed again when "add" is given
      // the underlying.
      prefix = indexRoot(symbol) ? "I:" : "";
      const Contract wanted = state.contractForName(prefix + symbol);
      log::debug("[{}{}] Looking up: {}", prefix, symbol, describe(wanted));
      contract = (co_await state.qualify({wanted})).front();
      // This copy exists for the log line alone; the contract itself keeps its local symbol.
      Contract shown = contract;
      shown.localSymbol.clear();
      log::debug("[{}] Found contract: {}", symbol, describe(shown));
      if (!contract.qualified()) {
        throw std::runtime_error("Why isn't contract qualified? contract=" + describe(contract));
      }
    }

    // Checked after both paths meet, because a table row can hold other kinds of contract, an
    // option for instance.
    const Kind kind = contract.kind();
    if (kind != Kind::stock && kind != Kind::future && kind != Kind::index) {
      log::error(
          "Spreads are only supported on stocks and futures and index options, but you tried to "
          "run a spread on: {}",
          describe(contract));
      co_return nullptr;
    }

    // Three names are in play from here: this root goes into the option legs, `quotesym` finds the
    // underlying on the table, and `underlying` is what "add" is given. For SPX the legs say SPXW
    // while the quote stays that of the index.
    const std::string tradeSymbol = optionRoot(contract);
    const std::string quotesym = host::lookupKey(contract);
    // What `add` is given to put the underlying on the table: its own symbol, never the root
    // of its options.
    const std::string underlying = fromRow                ? quotesym
                                   : kind == Kind::future ? "/" + contract.symbol
                                                          : prefix + symbol;

    host::QuotePtr quote;
    try {
      // The first pass usually settles it when the quote is already there; otherwise each pass
      // adds the underlying and yields, so that other tasks can run before the next look. After
      // 100 passes without a quote the check below gives up.
      for (int attempt = 0; attempt < 100 && !quote; ++attempt) {
        quote = state.quoteState.find(quotesym);
        if (quote) break;
        log::info("[{} :: {}] Quote doesn't exist yet, adding quote...", tradeSymbol, quotesym);
        co_await runoplive("add", shellQuote(underlying));
        co_await yield();
      }
    } catch (const std::exception& failure) {
      // A cancellation must travel on; without this line it would be logged as a failed lookup and
      // turned into false.
      rethrowIfCancelled(failure);
      log::error("Failed to find symbol for adding quotes! {}", failure.what());
      co_return false;
    }
    if (!quote) {
      log::error("Quote didn't work? Can't do this without a quote.");
      co_return false;
    }

    // A future's chain is asked for by its slash symbol and not by the quote key. The same text is
    // the key under which the reply is searched below, so both uses must match.
    const std::string chainSymbol = kind == Kind::future ? "/" + contract.symbol : quotesym;
    const Value chained = co_await runoplive("chain", shellQuote(chainSymbol));
    host::ExpiryStrikes strikes;
    // A reply that is no record, or has no record for this symbol, leaves `strikes` empty. The
    // command then ends at the "No strikes found?" check further down.
    if (const Value* entry = chained.is<Record>() ? chained.asRecord().find(chainSymbol) : nullptr;
        entry && entry->is<Record>()) {
      strikes = host::expiryStrikesFromValue(*entry);
    }

    // Picks the price in order: the override, the midpoint of bid and ask, then the last trade. A
    // bid of 99.8 and an ask of 100.2 give 100.
    double currentPrice = overrideATM;
    if (currentPrice == 0) {
      // Both sides are needed, since a midpoint with one absent side would be meaningless.
      if (hasPrice(quote->bid()) && hasPrice(quote->ask())) {
        currentPrice = (quote->bid() + quote->ask()) / 2;
      } else if (!hasPrice(quote->last())) {
        log::error("No prices are populated, so we can't find a market price!");
        co_return nullptr;
      } else {
        // An index is calculated rather than traded and often has no bid and ask, so falling back
        // to its last value deserves no warning.
        if (kind != Kind::index) {
          log::warning("[{}] Quotes aren't populated, so using LAST price", contract.symbol);
        }
        currentPrice = quote->last();
      }
    }
    // Applies to futures priced above 1,000 only, and to an override as well as to a quoted price,
    // because it runs after the choice above.
    if (const auto step = roundingStep(state);
        step && kind == Kind::future && currentPrice > 1000) {
      currentPrice = halvo::roundnear(*step, currentPrice).toDouble();
    }
    log::info("[{}] Using ATM price: {:,.2f}", symbol, currentPrice);

    Words expirations;
    for (const auto& [expiration, list] : strikes) expirations.push_back(expiration);
    // nearestExpiration does a binary search, so this sort is a requirement and not just for the
    // log line.
    std::ranges::sort(expirations);
    log::info("Expiration dates ({}): {}", expirations.size(), join(expirations, ", "));
    const int dte = daysToExpiration(state);
    const std::string start = startDate(dte);
    const std::string useExp = nearestExpiration(expirations, start);
    // The empty name is tested first, so the table is searched only for an expiration it listed.
    // No date left and a date without strikes then end in the same error.
    const std::vector<double>* useChain = useExp.empty() ? nullptr : strikes.find(useExp);
    if (!useChain || useChain->empty()) {
      log::error("[{} :: {}] No strikes found?", symbol, quotesym);
      co_return nullptr;
    }
    log::info("Using start date {} to discover nearest expiration ({} DTE): {}",
              isoDate(*parseDate(start)), dte, useExp);

    // Errors in the typed widths come out of here as exceptions, which this method leaves to its
    // caller.
    const LegPlan plan = buildLegs(widths, *useChain, currentPrice);
    if (plan.summarise) {
      log::info(
          "[{} :: {}] USING SPREAD: [put {:.2f}] <-(${:,.2f} wide)-> [atm {:.2f}] <-(${:,.2f} "
          "wide)-> [call {:.2f}]",
          symbol, tradeSymbol, plan.put, plan.atm - plan.put, plan.atm, plan.call - plan.atm,
          plan.call);
    }
    log::info("Legs Report: {}", pretty(legsValue(plan.legs)));
    // Happens when the words hold a mode or a side but no number, as in "V C".
    if (plan.legs.empty()) {
      log::error("No legs generated? What went wrong?");
      co_return nullptr;
    }
    const std::string spread = spreadText(plan.legs, tradeSymbol, useExp, tradingClass);
    // The quoting keeps the whole spread a single argument; without it the blanks would break the
    // legs into separate words. The answer of "add" becomes the answer of this command.
    co_return co_await runoplive("add", doubleQuoted(spread));
  }
};

}  // namespace

CommandClass straddle() {
  return command<IOpStraddleQuote>(
      {.names = {"straddle"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
