#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {

std::string secIdentity(const host::State& state) {
  const auto* identity = state.localvars.find("sec_identity");
  return identity ? *identity : std::string();
}

}  // namespace tessaline::cmds::fundamentals
