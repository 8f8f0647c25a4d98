// Runs automation commands by their typed line on a state without a gateway.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "support/log_capture.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/host/automation_fixture.h"

namespace tessaline::cmds::automation::testing {

class CommandTest : public host::testing::AutomationTest {
 protected:
  explicit CommandTest(Instant start = support::kTestStart) : AutomationTest(start) {}

  /// What the command gives, or the text "refused" when its words do not bind. The gateway
  /// check is left out: these commands do not talk to the broker themselves.
  Value run(std::string_view line) {
    const auto text = trim(line);
    const auto gap = text.find(' ');
    const std::string word(text.substr(0, gap));
    for (const auto& cls : commandRegistry()) {
      if (std::ranges::find(cls.names, word) == cls.names.end()) continue;
      auto op = cls.create(state);
      op->oargs = gap == std::string_view::npos ? "" : std::string(trim(text.substr(gap)));
      if (!op->setup()) return "refused";
      return loop.run(op->run());
    }
    ADD_FAILURE() << "no command " << word;
    return nullptr;
  }

  quentra::WhensoRuntime& runtime() { return automation.whensoRuntime; }

  support::LogCapture log;
};

}  // namespace tessaline::cmds::automation::testing
