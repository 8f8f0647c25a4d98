#include "tessaline/cmds/fundamentals/secclient.h"

#include <fmt/format.h>

namespace tessaline::cmds::fundamentals {

std::string secIdentity(const host::State& state) {
  const auto* identity = state.localvars.find("sec_identity");
  return identity ? *identity : std::string();
}

std::variant<feeds::edgar::Company, Record> companyOf(feeds::edgar::Client& client,
                                                      const std::string& symbol) {
  try {
    return client.company(symbol);
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    return errorRecord(fmt::format("Failed to get company {}: {}", symbol, error.what()));
  }
}

}  // namespace tessaline::cmds::fundamentals
