#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {

feeds::edgar::Client& secClient() {
  // The service limits each client, not each command: one client keeps all of them under it.
  static feeds::edgar::Client client({.keptFilings = 16});
  return client;
}

std::string secIdentity(const host::State& state) {
  const auto* identity = state.localvars.find("sec_identity");
  return identity ? *identity : std::string();
}

}  // namespace tessaline::cmds::fundamentals
