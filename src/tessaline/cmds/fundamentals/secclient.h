// The one SEC client of the console, and the identity commands hand it before their requests.
#pragma once

#include <string>

#include "feeds/edgar/client.h"
#include "tessaline/host/state.h"

namespace tessaline::cmds::fundamentals {

/// Shared by every command that reads SEC filings, so that they share one rate limit and one
/// ticker list. Made on first use; its calls block, so commands make them on a worker.
feeds::edgar::Client& secClient();

/// The console variable `sec_identity`, empty when unset; read on the loop thread.
std::string secIdentity(const host::State& state);

}  // namespace tessaline::cmds::fundamentals
