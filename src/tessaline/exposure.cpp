/*
 * Reads typed expirations and computes gamma, open interest per strike and the payout that
 * settlement at each strike would bring. Open interest runs from tabulate to lossesByStrike, whose
 * list can then go to leastLosses or pinStrike. That path needs `allStrikes` to be ascending,
 * without repeats and to cover the keys of both maps, which tabulate ensures. No state is shared,
 * and today's date comes in as an argument.
 */
#include "tessaline/exposure.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "base/number.h"

namespace tessaline::exposure {

double bsmGamma(double spot, double strike, double iv, double tYears, double rate) {
  // This comes before the strike checks, so an expired option with a strike of zero gives 0.0 and
  // does not throw. It also keeps the divisors below from being zero through these inputs.
  if (tYears <= 0 || iv <= 0 || spot <= 0) return 0.0;
  // The logarithm has no value here; NaN would hide the bad input in a sum.
  if (strike == 0) throw std::domain_error("bsm_gamma: a strike of zero");
  if (strike < 0) throw std::domain_error("bsm_gamma: a negative strike");
  const double root = std::sqrt(tYears);
  // With spot and strike 100, iv 0.2, one year and a rate of 0.05, d1 is (0 + 0.07) / 0.2 = 0.35
  // and the gamma is about 0.0188.
  const double d1 = (std::log(spot / strike) + (rate + iv * iv / 2) * tYears) / (iv * root);
  const double density = std::exp(-d1 * d1 / 2) / std::sqrt(2 * std::numbers::pi);
  return density / (spot * iv * root);
}

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "260417" becomes "2026-04-17" in either style; "20260417" is split only under keepCentury and
// otherwise passes unchanged. Only length and digits are tested, not whether the day exists.
std::string serviceDate(const std::string& display, ExpiryStyle style) {
  if (display.size() == 6 && allDigits(display)) {
    return fmt::format("20{}-{}-{}", display.substr(0, 2), display.substr(2, 2),
                       display.substr(4, 2));
  }
  if (style == ExpiryStyle::keepCentury && display.size() == 8 && allDigits(display)) {
    return fmt::format("{}-{}-{}", display.substr(0, 4), display.substr(4, 2),
                       display.substr(6, 2));
  }
  return display;
}

std::string unreadable(std::string_view text) {
  return fmt::format(
      "Could not read the expiration '{}': use MM-DD, YYYY-MM-DD, YYMMDD or an option symbol",
      text);
}

std::optional<std::string> monthDay(std::string_view month, std::string_view day, Date today) {
  // These checks must precede the conversions below, which dereference the parsed numbers without
  // testing them.
  if (month.size() > 2 || day.size() > 2 || !allDigits(month) || !allDigits(day)) {
    return std::nullopt;
  }
  const auto date = nextMonthDay(static_cast<int>(*parseInteger(month)),
                                 static_cast<int>(*parseInteger(day)), today);
  if (!date) return std::nullopt;
  // The result has six digits in both styles: a month-day never shows its century, even under
  // keepCentury.
  return formatDate(*date, "%y%m%d");
}

}  // namespace

std::variant<Expiry, std::string> resolveExpiration(std::string_view text, ExpiryStyle style,
                                                    Date today) {
  const auto finish = [style](std::string display) -> std::variant<Expiry, std::string> {
    // Computed before `display` is moved into the result.
    auto service = serviceDate(display, style);
    return Expiry{std::move(display), std::move(service)};
  };
  const std::size_t n = text.size();
  const bool startsWithLetter =
      n > 0 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  if (n > 10 && startsWithLetter) {
    // The date stands before the type letter and the eight digits of the strike.
    const std::size_t from = n >= 15 ? n - 15 : 0;
    // "SPY260417C00500000" has 18 characters, so the text starts at 3 and runs 18 - 9 - 3 = 6
    // characters: "260417". Shorter symbols start at 0, and since n is above 10 the length cannot
    // wrap below zero.
    return finish(std::string(text.substr(from, n - 9 - from)));
  }
  const auto hyphens = std::ranges::count(text, '-');
  if (hyphens == 1) {
    const auto cut = text.find('-');
    if (auto display = monthDay(text.substr(0, cut), text.substr(cut + 1), today)) {
      return finish(std::move(*display));
    }
    return unreadable(text);
  }
  if (hyphens == 2) {
    // This style only removes the hyphens: "2026-04-17" gives "20260417", and "26-04-17" gives
    // "260417". The other style checks the date and insists on ten characters, so "2026-4-17" gets
    // the error message.
    if (style == ExpiryStyle::keepCentury) {
      std::string digits;
      for (char c : text) {
        if (c != '-') digits += c;
      }
      if (digits.size() > 8) digits = digits.substr(digits.size() - 8);
      return finish(std::move(digits));
    }
    const auto date = text.size() == 10 ? parseDate(text) : std::nullopt;
    if (!date) return unreadable(text);
    return finish(formatDate(*date, "%y%m%d"));
  }
  if (hyphens > 2) return unreadable(text);
  return finish(std::string(text));
}

OpenInterestTable tabulate(const std::vector<OpenInterest>& items) {
  OpenInterestTable table;
  constexpr std::string_view kWhat = "open interest";
  for (const auto& item : items) {
    // A strike seen for the first time starts at zero, and the reference lets the checked sum be
    // stored in place.
    auto& count = (item.kind == "call" ? table.calls : table.puts)[item.strike];
    count = checkedSum(count, item.count, kWhat);
  }
  for (const auto& [strike, count] : table.calls) {
    table.totalCalls = checkedSum(table.totalCalls, count, kWhat);
  }
  for (const auto& [strike, count] : table.puts) {
    table.totalPuts = checkedSum(table.totalPuts, count, kWhat);
  }
  for (const auto* side : {&table.calls, &table.puts}) {
    for (const auto& [strike, count] : *side) table.allStrikes.push_back(strike);
  }
  // `unique` removes only neighbouring repeats, so a strike held by both sides must first be
  // sorted next to itself.
  std::ranges::sort(table.allStrikes);
  const auto repeated = std::ranges::unique(table.allStrikes);
  table.allStrikes.erase(repeated.begin(), repeated.end());
  return table;
}

// With strikes 100, 110 and 120, 5 calls at 100 and 3 puts at 120, the call payouts are 0, 5000
// and 10000, the put payouts 6000, 3000 and 0, and the totals 6000, 8000 and 10000.
std::vector<StrikeLoss> lossesByStrike(const OpenInterestTable& table) {
  // Each strike's payout grows from its neighbour's by the step between them times the open
  // interest already in the money, so a chain of many thousand strikes is read in one pass each
  // way rather than once for every strike.
  const auto& strikes = table.allStrikes;
  std::vector<StrikeLoss> losses(strikes.size());
  double callsBelow = 0;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    losses[i].strike = strikes[i];
    if (i > 0) {
      losses[i].callLoss =
          losses[i - 1].callLoss + callsBelow * (strikes[i] - strikes[i - 1]) * 100;
    }
    // Added after this strike's payout is set, because calls struck at the settlement price pay
    // nothing; they count from the next strike up.
    if (const auto calls = table.calls.find(strikes[i]); calls != table.calls.end()) {
      callsBelow += static_cast<double>(calls->second);
    }
  }
  double putsAbove = 0;
  // The decrement inside the condition lets the unsigned index reach 0 and stop there; an empty
  // table never enters the loop.
  for (std::size_t i = strikes.size(); i-- > 0;) {
    if (i + 1 < strikes.size()) {
      losses[i].putLoss = losses[i + 1].putLoss + putsAbove * (strikes[i + 1] - strikes[i]) * 100;
    }
    if (const auto puts = table.puts.find(strikes[i]); puts != table.puts.end()) {
      putsAbove += static_cast<double>(puts->second);
    }
    losses[i].totalLoss = losses[i].callLoss + losses[i].putLoss;
  }
  return losses;
}

std::vector<StrikeLoss> leastLosses(std::vector<StrikeLoss> losses, std::size_t count) {
  std::vector<std::size_t> order(losses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = losses[a].totalLoss;
    const double y = losses[b].totalLoss;
    // NaN goes behind every number and ties fall back to position, which gives std::sort the
    // consistent order it requires. Totals of 5, NaN, 5 and 2 come out as positions 3, 0, 2, 1.
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    if (!std::isnan(x) && x != y) return x < y;
    return a < b;
  });
  std::vector<StrikeLoss> least;
  for (std::size_t i = 0; i < order.size() && i < count; ++i) least.push_back(losses[order[i]]);
  return least;
}

std::optional<StrikeLoss> pinStrike(const std::vector<StrikeLoss>& losses) {
  std::optional<StrikeLoss> pin;
  double least = std::numeric_limits<double>::infinity();
  for (const auto& loss : losses) {
    // The strict comparison keeps the first of equal payouts, which is the lowest strike only if
    // the list is ascending. NaN and positive infinity never pass it.
    if (loss.totalLoss < least) {
      pin = loss;
      least = loss.totalLoss;
    }
  }
  return pin;
}

}  // namespace tessaline::exposure
