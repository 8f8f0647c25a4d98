// say: speaks a phrase through the console's voice, in the background, and returns at once.
#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Speak a custom phrase using text-to-speech.

    Usage:
        say <phrase>

    Arguments:
        * phrase: The text to speak

    Returns:
        The phrase; the speech itself runs as a background task

    Examples:
        # Speak a message
        say Hello world

        # Speak with scheduled events
        say Position closed
    )";

struct IOpSay final : IOp {
  using IOp::IOp;

  Words what;

  DArgs argmap() override { return {DArg("*what", what)}; }

  Task<Value> run() override {
    // The words are joined by single blanks, so `say Hello world` speaks "Hello world" without
    // quotes.
    std::string text = join(what, " ");
    // The trimmed copy serves the test alone: it catches both no words at all and a quoted blank.
    // The phrase itself is spoken as joined.
    if (trim(text).empty()) {
      log::warning("say: no message provided");
      co_return Record{{"error", "No message to speak"}};
    }
    // Not awaited, so the result says nothing of how the speech went. The text is used twice here
    // and must still be whole; it moves into the result on the next line.
    task_create(text, state.speak.say({.say = text}));
    co_return Record{{"message", std::move(text)}};
  }
};

}  // namespace

CommandClass say() {
  return command<IOpSay>({.names = {"say"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
