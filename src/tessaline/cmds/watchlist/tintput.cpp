// tintput: stores this console's toolbar colours and applies them at once.
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

constexpr std::string_view kHelp = R"(Set the color scheme for quotes display.

    Usage:
        tintput <style>

    Arguments:
        * style: Color scheme name or style identifier

    Returns:
        Color scheme set. No return value.

    Examples:
        tintput dark
        tintput light)";

struct IOpColors final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string style;

  DArgs argmap() override { return {DArg("style", style)}; }

  Task<Value> run() override {
    // tintfetch reads this same shape, "toolbar" inside "colors", so the two must change together.
    // The key holds this console's own client id, which is how another client can ask for these
    // colours by number.
    cache.set(colorsKey(state.clientId()), Record{{"colors", Record{{"toolbar", style}}}});
    // Applied after storing, so the entry is already in the cache if the update throws.
    state.updateToolbarStyle(style);
    co_return nullptr;
  }
};

}  // namespace

CommandClass tintput() {
  return command<IOpColors>({.names = {"tintput"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
