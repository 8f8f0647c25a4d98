// cash: what the account can buy at cash, overnight and day margin, in full and with a tenth
// kept back.
#include "tessaline/cmds/portfolio/cash.h"

#include <array>
#include <string>

#include "base/frame.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::portfolio {

// Projects both figures through the same two steps: first the three margin levels, then the
// reduced copy of each level. The results are plain doubles, rounded later for the table by
// dollars.
BuyingPower buyingPower(double available, double net) {
  // An amount of 11000 gives 11000, 22000 and 44000. A negative amount is multiplied alike and
  // stays negative.
  const auto levels = [](double amount) { return Projection{amount, amount * 2, amount * 4}; };
  // Dividing by 1.1 is not the same as taking off 10%: 11000 becomes 10000, and the 1000 held back
  // is a tenth of the reduced figure.
  const auto buffered = [](const Projection& full) {
    return Projection{full.cash / 1.1, full.overnight / 1.1, full.day / 1.1};
  };
  // The values follow the member order of BuyingPower. The two buffers start empty because they
  // are computed from the full projections, which must be in place first.
  BuyingPower power{available, net, levels(available), {}, levels(net), {}};
  power.availableBuffer = buffered(power.availableFull);
  power.netBuffer = buffered(power.netFull);
  return power;
}

std::string dollars(double amount) { return "$" + groupedText(amount, 2); }

Frame cashTable(const BuyingPower& power) {
  Frame table({"Cash", "Overnight", "Day"});
  // The keys of each row repeat the column headings given to the frame; a renamed heading has to
  // change in both places.
  const auto row = [&](const char* label, const Projection& p) {
    table.addRowSafe(label, Record{{"Cash", dollars(p.cash)},
                                   {"Overnight", dollars(p.overnight)},
                                   {"Day", dollars(p.day)}});
  };
  row("Avail Full", power.availableFull);
  row("Avail Buffer", power.availableBuffer);
  row("Net Full", power.netFull);
  row("Net Buffer", power.netBuffer);
  return table;
}

Record cashRecord(const BuyingPower& power) {
  // The short names keep the record below readable. Both nested records use the same three buffer
  // keys, so a reader of the result must go through "cash" or "net" to tell them apart.
  const auto& a = power.availableFull;
  const auto& ab = power.availableBuffer;
  const auto& n = power.netFull;
  const auto& nb = power.netBuffer;
  return Record{
      {"available_funds", power.available},
      {"net_liquidation", power.net},
      {"cash", Record{{"available_full", a.cash},
                      {"available_overnight", a.overnight},
                      {"available_day", a.day},
                      {"buffer_full", ab.cash},
                      {"buffer_overnight", ab.overnight},
                      {"buffer_day", ab.day}}},
      {"net", Record{{"net_full", n.cash},
                     {"net_overnight", n.overnight},
                     {"net_day", n.day},
                     {"buffer_full", nb.cash},
                     {"buffer_overnight", nb.overnight},
                     {"buffer_day", nb.day}}},
  };
}

namespace {

constexpr std::string_view kHelp = R"(Display cash and buying power projections.

    Usage:
        cash

    Arguments:
        None

    Returns:
        Dictionary with keys:
        - available_funds: Current available funds
        - net_liquidation: Net liquidation value
        - cash: Available cash at different margin levels
        - net: Net values at different margin levels

    Examples:
        # Show cash projections
        cash)";

/// The account figure under `tag`; a missing one stops the command before it prints anything.
double accountFigure(const host::State& state, const std::string& tag) {
  // The test is on the pointer, not the value, so a reported figure of 0 is returned like any
  // other.
  if (const double* figure = state.accountStatus.find(tag)) return *figure;
  throw std::out_of_range("The account has not reported " + tag + " yet");
}

struct IOpCash final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Task<Value> run() override {
    // Both figures are fetched before the table is built. If both are missing, C++ leaves open
    // which one the exception names, as the order of evaluating arguments is unspecified.
    const BuyingPower power =
        buyingPower(accountFigure(state, "AvailableFunds"), accountFigure(state, "NetLiquidation"));
    // The table and the returned record come from the same power value, so they differ in rounding
    // and layout but not in the underlying figures.
    printFrame(cashTable(power));
    co_return cashRecord(power);
  }
};

}  // namespace

CommandClass cash() {
  return command<IOpCash>({.names = {"cash"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::portfolio
