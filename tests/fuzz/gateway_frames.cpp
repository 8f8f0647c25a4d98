// Feeds arbitrary bytes to the gateway frame reader and decodes every frame as the message its id
// names. Anything but a WireError for bad input is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/wire/fields.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"

namespace {

using namespace broker::wire;

template <class... Messages>
void decodeAs(int id, std::string_view payload) {
  ((id == Messages::kId ? (void)decode<Messages>(payload) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FrameReader reader;
  reader.feed(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    while (auto payload = reader.next()) {
      try {
        const int id = messageId(*payload);
        decodeAs<TickPrice, TickSize, OrderStatusMessage, ErrorMessage, OpenOrder,
                 AccountValueMessage, PortfolioValue, NextValidId, ContractData, ExecutionData,
                 MarketDepth, MarketDepthL2, ManagedAccounts, HistoricalData, TickOptionComputation,
                 TickGeneric, TickString, FundamentalData, CommissionReportMessage, PositionData,
                 SecDefOptParams, MarketRule, PnLMessage, PnLSingleMessage>(id, *payload);
      } catch (const WireError&) {
      }
    }
  } catch (const WireError&) {
  }
  return 0;
}
