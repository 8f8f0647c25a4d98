// wlthaw: puts a client snapshot, this console's or another's, back on the live quote table.
#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"
#include "tessaline/host/contract_value.h"

namespace tessaline::cmds::watchlist {

namespace {

constexpr std::string_view kHelp = R"(Load snapshot from another client.

    Usage:
        wlthaw [client_id]

    Arguments:
        * client_id: Client ID to load snapshot from (optional, defaults to current client)

    Examples:
        wlthaw
        wlthaw 2)";

struct IOpQuoteLoadSnapshot final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::int64_t otherClientId = 0;

  DArgs argmap() override {
    return {DArg("*otherClientId", otherClientId)
                .convert([this](const Words& words) {
                  return clientIdArgument(words, state.clientId());
                })
                .desc("Optional Client ID if loading another client's snapshot")};
  }

  // Hands every stored contract to the table; false for anything that is no snapshot.
  bool restore(const Value& stored) {
    if (!stored.is<Record>()) return false;
    const Value* contracts = stored.asRecord().find("contracts");
    if (contracts && !contracts->is<List>()) return false;
    const List none;
    const List& list = contracts ? contracts->asList() : none;
    for (const Value& contract : list)
      state.addQuoteFromContract(host::contractFromValue(contract));
    log::info("Restored {} {} from snapshot", list.size(),
              plural(static_cast<long long>(list.size()), "quote", "quotes"));
    return true;
  }

  Task<Value> run() override {
    const Value stored = cache.get(snapshotKey(otherClientId));
    if (!stored.truthy()) co_return false;
    try {
      co_return restore(stored);
    } catch (const std::exception&) {
      // What was restored before the failure stays; the snapshot is left for another try.
      co_return false;
    }
  }
};

}  // namespace

CommandClass wlthaw() {
  return command<IOpQuoteLoadSnapshot>(
      {.names = {"wlthaw"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
