// Everything the program says: log lines, and the plain output of tables and listings.
// Patterns are those of formatted(). Safe to use from any thread.
#pragma once

#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/clock.h"
#include "base/format.h"

namespace base::log {

enum class Level { trace, debug, info, warning, error };

/// "TRACE" to "ERROR".
std::string_view nameOf(Level level);
/// Takes any letter case.
std::optional<Level> parseLevel(std::string_view name);

struct Entry {
  Level level;
  std::string message;
  Instant time;
  std::source_location where;

  /// "09:30:00.125 INFO    message", in the machine's zone, without a line end.
  std::string line() const;
};

/// Where it all goes. Calls are never concurrent. The default writes entries to standard error
/// and output to standard output.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Entry& entry) = 0;
  /// `text` ends with a line end.
  virtual void print(std::string_view text) = 0;
};

/// Returns the sink it replaces; null means the default.
std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink);
/// Entries below the level are dropped; it starts at info. Returns the level it replaces.
Level setLevel(Level level);
bool enabled(Level level);

/// The message reaches the sink with its control characters but line break and tab written out
/// (escapeControls), so that no line drives the terminal it is shown on.
void write(Level level, std::string message,
           std::source_location where = std::source_location::current());

/// Plain output for the user, with a line end added.
void print(std::string_view text);

/// A checked pattern that remembers where it was written.
template <class... Args>
struct LocatedPattern {
  template <class Text>
  consteval LocatedPattern(const Text& text,
                           std::source_location where = std::source_location::current())
      : pattern(text), where(where) {}

  Pattern<Args...> pattern;
  std::source_location where;
};

template <Level kLevel>
struct Writer {
  template <class... Args>
  void operator()(std::type_identity_t<LocatedPattern<Args...>> text, const Args&... args) const {
    if (enabled(kLevel)) write(kLevel, formatted<Args...>(text.pattern, args...), text.where);
  }
};

// log::info("[{}] Added at {:,.2f}", symbol, price);
inline constexpr Writer<Level::trace> trace;
inline constexpr Writer<Level::debug> debug;
inline constexpr Writer<Level::info> info;
inline constexpr Writer<Level::warning> warning;
inline constexpr Writer<Level::error> error;

}  // namespace base::log
