// scale: starts the scale-in automation for one order request as a background task and returns.
#include <fmt/format.h>

#include <stdexcept>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/orders.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp =
    R"(Scale-in order entry with price stepping in tick increments until quantity filled.

    Usage:
        scale <order_command>

    Arguments:
        * order_command: Order command in Order Lang format (same as buy command); the settings
          ticklow=X and tickhigh=Y set the first offset from the middle and each later step
          (both 0.25 when not given)

    Returns:
        Nothing once the automation is started as a background task; {"error": "Contract not
        found"} when the symbol resolves to no contract.

    Examples:
        # Scale in with a market order
        scale AAPL 100 MKT
        # Scale in with a limit order
        scale AAPL 100 LMT @ 150.00)";

/// Words that hold a blank travel to the parser in single quotes.
std::string requestText(const Words& words) {
  // Joins the words with single blanks. The quotes keep a word such as "A B" in one piece: the
  // words "A B" and 100 become 'A B' 100.
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += " ";
    text += word.find(' ') != std::string::npos ? "'" + word + "'" : word;
  }
  return text;
}

// Parses the request, resolves its symbol to a contract, checks the step settings and then hands
// everything to a background task. Each check comes before task_create, so a rejected request
// starts no automation.
struct IOpScaleOrder final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words cmd;
  std::string symbol;

  DArgs argmap() override {
    return {
        DArg("*cmd", cmd)
            .desc("Command in Order Lang format for buying or selling or previewing operations")};
  }

  Task<Value> run() override {
    const std::string text = requestText(cmd);
    const host::OrderRequest request = state.requestlang.parse(text);
    log::info("[{}] Requesting: {}", text, request.str());
    symbol = request.symbol;
    // An empty symbol or zero quantity ends the command here, before any quote is asked for.
    if (symbol.empty() || request.qty.isZero()) throw std::logic_error("No symbol or quantity");

    const host::QuoteRef ref = co_await state.positionalQuoteRepopulate(symbol);
    // The key of the quote replaces the typed symbol when there is one. This runs before the test
    // of ref, so the error below names the key if one was found.
    symbol = ref.key.empty() ? symbol : ref.key;
    if (!ref) {
      log::error("Contract not found for: {}", symbol);
      co_return Record{{"error", "Contract not found"}};
    }
    const std::string name = state.nameForContract(*ref.contract);
    // The two steps default separately: with ticklow=0.10 alone, tickHigh is still 0.25. The
    // default is built from text, which spares it a detour through a binary double.
    const Decimal tickLow = request.setting("ticklow").value_or(Decimal::fromText("0.25"));
    const Decimal tickHigh = request.setting("tickhigh").value_or(Decimal::fromText("0.25"));
    // Zero is refused as well as negative values; a setting given as 0 does not fall back to 0.25,
    // since value_or replaces a missing one only.
    if (!(tickLow > Decimal(0)) || !(tickHigh > Decimal(0))) {
      throw host::RequestError(fmt::format("Scale steps must be above zero: {} and {}",
                                           tickLow.plain(), tickHigh.plain()));
    }
    task_create(
        fmt::format("[{}] Scale-In Automation", name),
        host::positionActiveLifecycleDoctrine(state, *ref.contract, request, tickLow, tickHigh));
    // The task is not awaited, so this null result says that the automation was started and
    // nothing about how it ends.
    co_return Value();
  }
};

}  // namespace

CommandClass scale() {
  return command<IOpScaleOrder>(
      {.names = {"scale"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
