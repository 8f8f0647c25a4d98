// tintfetch: applies the stored toolbar colours of this console or of another client.
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

constexpr std::string_view kHelp = R"(Load color scheme from another client.

    Usage:
        tintfetch [client_id]

    Arguments:
        * client_id: Client ID to load colors from (optional, defaults to current client)

    Examples:
        tintfetch
        tintfetch 2)";

// The toolbar entry of a colour record, which may be missing; throws for a record of another
// shape.
std::optional<std::string> toolbarStyle(const Value& stored) {
  const Value* colors = stored.asRecord().find("colors");
  if (!colors) return std::nullopt;
  const Value* toolbar = colors->asRecord().find("toolbar");
  if (!toolbar) return std::nullopt;
  return toolbar->asText();
}

// Runs before the gateway connects, so it needs none.
struct IOpTintFetch final : IOp {
  using IOp::IOp;

  std::int64_t otherClientId = 0;

  DArgs argmap() override {
    return {DArg("*otherClientId", otherClientId)
                .convert([this](const Words& words) {
                  return clientIdArgument(words, state.clientId());
                })
                .desc("Optional Client ID if loading another client's color setting")};
  }

  Task<Value> run() override {
    const Value stored = cache.get(colorsKey(otherClientId));
    if (!stored.truthy()) co_return false;
    try {
      state.updateToolbarStyle(toolbarStyle(stored));
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
};

}  // namespace

CommandClass tintfetch() {
  return command<IOpTintFetch>(
      {.names = {"tintfetch"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
