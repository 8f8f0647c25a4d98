// reconnect: drops the gateway connection so that the console connects again; with a stop word,
// marks the console as leaving first, so that it does not.
#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Run a full gateway reconnect cycle.

    Usage:
        reconnect [stop]

    Arguments:
        * stop: Optional flag to disconnect without reconnecting

    Returns:
        None (disconnects/reconnects the IB gateway)

    After "reconnect stop" the console stays offline until it is restarted: it does not
    connect again, and commands that need the gateway are refused. Refused while the
    connection is down, "reconnect stop" too: the console is then either reconnecting by
    itself, with growing pauses, until the gateway answers, or offline after a stop. Its
    warning says in words where it disconnected and what follows, not the client's record.

    Examples:
        # Reconnect to the gateway
        reconnect

        # Disconnect without reconnecting
        reconnect stop
    )";

/// Whole words only, in any case: "Bye" stops, "byebye" and "stop!" do not.
bool isStopWord(const std::string& word) {
  const std::string lowered = toLower(word);
  for (std::string_view stop : {"stop", "true", "shutdown", "goodbye", "bye"}) {
    if (lowered == stop) return true;
  }
  return false;
}

struct IOpReconnect final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  bool shutdown = false;

  DArgs argmap() override {
    return {DArg("shutdown", shutdown)
                .convert(isStopWord)
                .orDefault(false)
                .desc("Whether to disconnect but NOT reconnect")};
  }

  Task<Value> run() override {
    // The flag comes first: the console's reconnect cycle reads it as soon as the link drops.
    if (shutdown) state.exiting = true;
    ib.disconnect();
    const auto& link = ib.options();
    log::warning("Disconnected from the gateway at {}:{}: {}", link.host, link.port,
                 shutdown ? "the console stays offline until it is restarted"
                          : "the console connects again");
    co_return nullptr;
  }
};

}  // namespace

CommandClass reconnect() {
  return command<IOpReconnect>({.names = {"reconnect"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
