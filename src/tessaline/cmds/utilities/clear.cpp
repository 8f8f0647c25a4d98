// clear: housekeeping of the live quote table and the account figures. Quotes always leave
// through `rm`, by row reference or contract id, so that one place cancels their market data.
#include <fmt/format.h>

#include <cmath>
#include <set>

#include "base/calendar.h"
#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::utilities {

namespace {

// Picks a clean-up by its first argument and runs it on the console state. The high/low and PnL
// clean-ups change the state in place, without waiting. The quote clean-ups take a snapshot of the
// table, select from it, and hand `rm` one line of row references or contract ids. Row references
// are positions in a snapshot, so they hold only while the table keeps its order: a clean-up that
// waits during its scan has to number the rows afresh afterwards.
constexpr std::string_view kHelp = R"(Clear toolbar or account status details.

    Usage:
        clear <what> [extra]

    Arguments:
        * what: What to clear ('highlow', 'pnl', 'noquote', 'opt', 'expired', 'unused')
        * extra: Optional extra parameter (e.g., 'today' for expired)

    Returns:
        None (operates on state directly)

    Examples:
        # Clear high/low values
        clear highlow

        # Clear PnL fields
        clear pnl

        # Remove quotes without bids
        clear noquote

        # Remove all option quotes
        clear opt

        # Remove expired options
        clear exp
    )";

using Rows = std::vector<std::pair<std::string, host::QuotePtr>>;
using broker::Kind;

// A spread counts as an option here whatever its legs are, so `noquote` and `opt` can remove bags
// too; a plain stock or future does not count.
bool isOptionLike(Kind kind) {
  return kind == Kind::option || kind == Kind::futuresOption || kind == Kind::bag;
}

/// A price that has not arrived is NaN; zero is a price.
bool lacksBidOrAsk(const host::QuoteEntry& quote) {
  // One missing side is enough: a bid of 0 with an ask of 0.05 is complete, a NaN bid with the
  // same ask is not.
  return std::isnan(quote.bid()) || std::isnan(quote.ask());
}

/// Anything that expires before this date text goes: the next US Eastern calendar day, or the
/// one after with "tomorrow". The time of day plays no part.
std::string expiryCutoff(Date easternToday, bool tomorrow) {
  // Fixed-width year-month-day text sorts as the dates do, so callers may compare strings. With
  // 20300614 as today the cutoff is 20300615, so a contract expiring today already falls before
  // it; with `tomorrow` the cutoff is 20300616.
  return formatDate(addDays(easternToday, tomorrow ? 2 : 1), "%Y%m%d");
}

/// The single option quotes that no spread of the table uses, ascending.
std::set<broker::ConId> unusedOptionIds(const Rows& rows) {
  std::set<broker::ConId> singles;
  std::set<broker::ConId> legs;
  for (const auto& [key, quote] : rows) {
    const Kind kind = quote->contract.kind();
    if (kind == Kind::option || kind == Kind::futuresOption) {
      singles.insert(quote->contract.conId);
    } else if (kind == Kind::bag) {
      for (const broker::ComboLeg& leg : quote->contract.comboLegs) legs.insert(leg.conId);
    }
  }
  std::set<broker::ConId> unused;
  // set_difference needs both ranges sorted, which std::set gives. Singles {11, 12, 15} and legs
  // {12, 20} leave {11, 15}; a leg without a quote of its own plays no part.
  std::ranges::set_difference(singles, legs, std::inserter(unused, unused.end()));
  return unused;
}

Words rowReferences(const Rows& rows, const auto& selected) {
  Words references;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    // Rows count from 0 and unselected ones count too: when the second and fourth of five rows are
    // selected, the references are ":1" and ":3".
    if (selected(*rows[row].second)) references.push_back(fmt::format(":{}", row));
  }
  return references;
}

struct IOpClearDetails final : IOp {
  using IOp::IOp;

  std::string what;
  std::string extra;

  DArgs argmap() override {
    return {DArg("what", what).convert(toLower),
            DArg("extra", extra).convert(toLower).orDefault("")};
  }

  Task<Value> run() override {
    if (what == "highlow") co_return clearHighLow();
    if (what == "pnl") co_return clearPnl();
    if (what == "noquote") {
      log::info("Clearing quotes without bids...");
      const Rows rows = state.quotesPositional();
      co_return co_await removeRows("noquote", rowReferences(rows, [](const auto& quote) {
                                      return isOptionLike(quote.contract.kind()) &&
                                             lacksBidOrAsk(quote);
                                    }));
    }
    if (what == "opt" || what == "options") co_return co_await clearOptions();
    if (what == "exp" || what == "expired") co_return co_await clearExpired();
    if (what == "unused") co_return co_await clearUnused();
    co_return Record{{"error", "Unknown clear target: '" + what + "'"}};
  }

  Record clearHighLow() {
    log::info("Clearing all High/Low values for spreads...");
    for (const auto& [key, quote] : state.quotesPositional()) {
      if (quote->contract.kind() != Kind::bag) continue;
      // NaN marks a price that has not arrived, so the range reads as unknown again; a zero would
      // pass for a price.
      quote->ticker->high = kNaN;
      quote->ticker->low = kNaN;
    }
    return Record{{"action", "highlow"}};
  }

  Record clearPnl() {
    log::info("Clearing PnL account status fields...");
    // The keys are copied first, since erasing entries while iterating over the map itself could
    // invalidate the loop. Sorting makes the order of erasure independent of the map's own order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : state.accountStatus) keys.push_back(key);
    std::ranges::sort(keys);
    for (const std::string& key : keys) {
      if (contains(toLower(key), "pnl")) state.accountStatus.erase(key);
    }
    return Record{{"action", "pnl"}};
  }

  Task<Value> clearOptions() {
    // Any extra word ends the command before a quote is touched, so a request meant to be narrower
    // does not remove every option.
    if (!extra.empty()) {
      const std::string warning =
          fmt::format("No arguments needed here. Did you mean `clear expire {}` instead?", extra);
      log::warning("[clear {}] {}", what, warning);
      co_return Record{{"action", "opt"}, {"warning", warning}};
    }
    log::info("Removing ALL option quotes...");
    const Rows rows = state.quotesPositional();
    co_return co_await removeRows("opt", rowReferences(rows, [](const auto& quote) {
                                    return isOptionLike(quote.contract.kind());
                                  }));
  }

  Task<Value> clearExpired() {
    const std::string cutoff = expiryCutoff(today(easternZone()), extra == "tomorrow");
    log::info("Removing EXPIRED option quotes OLDER than {}...", cutoff);
    // The legs of spreads are looked up on the way, and rows may come and go meanwhile: collect
    // keys, and number the rows only once the scan is done.
    const Rows rows = state.quotesPositional();
    std::set<std::string> expired;
    for (const auto& [key, quote] : rows) {
      const broker::Contract& contract = quote->contract;
      const Kind kind = contract.kind();
      if (kind == Kind::option || kind == Kind::futuresOption || kind == Kind::future) {
        if (contract.lastTradeDateOrContractMonth < cutoff) expired.insert(key);
      } else if (kind == Kind::bag) {
        std::vector<broker::Contract> legs;
        legs.reserve(contract.comboLegs.size());
        for (const broker::ComboLeg& leg : contract.comboLegs) {
          legs.push_back(broker::Contract::fromConId(leg.conId));
        }
        // The leg contracts are built from ids alone, so their expiries have to be looked up.
        // There is one wait for each spread, and the loop walks the snapshot in `rows`, not the
        // live table.
        const auto inner = co_await state.qualify(std::move(legs));
        if (std::ranges::any_of(inner, [&](const broker::Contract& leg) {
              const std::string& expiry = leg.lastTradeDateOrContractMonth;
              // An empty string sorts before every date, so without this test a leg of unknown
              // expiry would mark its spread as expired. One expired leg is enough to select the
              // whole spread.
              return !expiry.empty() && expiry < cutoff;
            })) {
          expired.insert(key);
        }
      }
    }
    // Matching by key finds an expired quote at its present row: one that moved from row 5 to row
    // 3 during the scan is handed over as ":3", and one that has left the table is not handed over
    // at all.
    Words references;
    const Rows now = state.quotesPositional();
    for (std::size_t row = 0; row < now.size(); ++row) {
      if (expired.contains(now[row].first)) references.push_back(fmt::format(":{}", row));
    }
    co_return co_await removeRows("expired", std::move(references));
  }

  Task<Value> clearUnused() {
    log::info("[{}] Removing option quotes not used by spreads...", what);
    const std::set<broker::ConId> unused = unusedOptionIds(state.quotesPositional());
    // Returning here keeps `rm` from being run with an empty argument.
    if (unused.empty()) co_return Record{{"action", "unused"}, {"count", 0}};
    Words ids;
    for (const broker::ConId id : unused) ids.push_back(std::to_string(id));
    const std::string removal = join(ids, " ");
    log::info("Found single contracts not used by spreads: {}", removal);
    co_await runoplive("rm", removal);
    co_return Record{{"action", "unused"}, {"count", ids.size()}};
  }

  /// The count is what was handed to `rm`, which skips a reference that no longer resolves.
  Task<Value> removeRows(std::string action, Words references) {
    if (references.empty()) {
      log::info("No quotes found to remove!");
      co_return Record{{"action", action}, {"count", 0}};
    }
    const std::string removal = join(references, " ");
    log::info("Found for removal: {}", removal);
    co_await runoplive("rm", removal);
    co_return Record{{"action", action}, {"count", references.size()}};
  }
};

}  // namespace

CommandClass clear() {
  return command<IOpClearDetails>({.names = {"clear"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
