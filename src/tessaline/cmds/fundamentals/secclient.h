// The identity that commands hand the console's SEC client (State::secClient) before their
// requests.
#pragma once

#include <string>

#include "feeds/edgar/client.h"
#include "tessaline/host/state.h"

namespace tessaline::cmds::fundamentals {

/// The console variable `sec_identity`, empty when unset; read on the loop thread.
std::string secIdentity(const host::State& state);

}  // namespace tessaline::cmds::fundamentals
