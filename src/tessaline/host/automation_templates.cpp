/*
 * Keeps rule templates under keys, fills in their placeholders and runs the result as named
 * instances in a shared runtime. Text enters templates_ through from_builtin or from_file before
 * preview_template or activate can use its key. Both render it alike, but a preview leaves
 * unfilled placeholders visible while activate refuses them and hands the text to the flow loader.
 * An enabled instance is recorded with the ids it created; deactivate removes rules by that
 * record, and the reports match it against the runtime's active set and the firings in events_.
 */
#include "tessaline/host/automation_templates.h"

#include <stdexcept>

#include "base/calendar.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "tessaline/trader_files.h"

namespace tessaline::host {

namespace {

// With only watch_symbol set, to SPY, the first rule renders as: if SPY last > close: say SPY rose
// above close. The message is itself a default holding placeholders, so defaults have to nest.
constexpr std::string_view kAlgoFlipper =
    R"(# Flips between two watches on one symbol: for its last price to rise above a level, then
# for it to fall below it, and round again. Each side only speaks unless it is given a command.
#
#   watch_symbol  the symbol to watch (required)
#   level         the price that divides the two sides; the session's close by default
#   on_rise       the command line run on the way up
#   on_fall       the command line run on the way down
rise = "if {{watch_symbol}} last > {{level|close}}: {{on_rise|say {{watch_symbol}} rose above {{level|close}}}}"
fall = "if {{watch_symbol}} last < {{level|close}}: {{on_fall|say {{watch_symbol}} fell below {{level|close}}}}"
flow flipper: rise -> fall -> @
start: flipper
)";

bool nameStart(char c) { return isLetter(c) || c == '_'; }
bool namePart(char c) { return isLetter(c) || isDigit(c) || c == '_'; }

/// Escaped for the inside of a quoted rule.
std::string quotedValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    // Only the backslash is added here; the character itself follows below, so say "hi" becomes
    // say \"hi\".
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

/// Where the placeholder that opens at `open` ("{{") closes: the index after its "}}", with the
/// name and the default (if any) between. Nothing when it is no placeholder.
struct Placeholder {
  std::string_view name;
  std::optional<std::string_view> fallback;
  std::size_t end;
};

std::optional<Placeholder> placeholderAt(std::string_view text, std::size_t open) {
  std::size_t i = open + 2;
  if (i >= text.size() || !nameStart(text[i])) return std::nullopt;
  const auto nameBegin = i;
  while (i < text.size() && namePart(text[i])) ++i;
  const auto name = text.substr(nameBegin, i - nameBegin);
  if (text.substr(i).starts_with("}}")) return Placeholder{name, std::nullopt, i + 2};
  if (i >= text.size() || text[i] != '|') return std::nullopt;
  const auto fallbackBegin = ++i;
  // Counts the placeholders opened inside the default, so that only the }} matching the first {{
  // ends it. In {{a|x {{b}} y}} depth rises to 1 at {{b, falls to 0 at its }}, and the last }}
  // closes a with the default "x {{b}} y". An empty default, as in {{a|}}, still counts as one.
  int depth = 0;
  while (i + 1 < text.size()) {
    if (text.substr(i).starts_with("{{")) {
      ++depth;
      i += 2;
    } else if (text.substr(i).starts_with("}}")) {
      if (depth == 0)
        return Placeholder{name, text.substr(fallbackBegin, i - fallbackBegin), i + 2};
      --depth;
      i += 2;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& builtinTemplates() {
  static const std::map<std::string, std::string, std::less<>> templates = {
      {"algo_flipper.dsl", std::string(kAlgoFlipper)}};
  return templates;
}

std::string renderTemplate(std::string_view text, const Properties& properties, bool strict) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const auto placeholder = placeholderAt(text, open);
    if (!placeholder) {
      // Only the two braces are copied and the scan resumes right behind them, so a real
      // placeholder further along is still found.
      out.append("{{");
      i = open + 2;
      continue;
    }
    // A property that is present wins over the default even when its text is empty. The value is
    // not scanned again, so braces in it are not expanded.
    if (const auto* value = properties.find(std::string(placeholder->name))) {
      out += quotedValue(*value);
    } else if (placeholder->fallback) {
      // The default is template text, so it is rendered, not escaped; only values put into it are.
      // A required name inside a default that is used still throws under strict.
      out += renderTemplate(*placeholder->fallback, properties, strict);
    } else if (strict) {
      throw std::invalid_argument(
          formatted("The template needs a value for '{}'", placeholder->name));
    } else {
      out.append(text.substr(open, placeholder->end - open));
    }
    i = placeholder->end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

void WhensoTemplates::from_builtin(std::string_view name, const std::string& key) {
  const auto& builtins = builtinTemplates();
  const auto found = builtins.find(name);
  if (found == builtins.end())
    throw std::invalid_argument(formatted("No built-in template named '{}'", name));
  templates_[key] = found->second;
}

void WhensoTemplates::from_file(std::string_view path, const std::string& key) {
  // The right side runs first, so a failed read leaves whatever was under key untouched. Nothing
  // is parsed here: a syntax error shows only when activate loads the text.
  templates_[key] = readTextFile(expandHome(path), kLargestRuleFile);
}

std::string WhensoTemplates::preview_template(const std::string& key,
                                              const Properties& properties) const {
  const auto found = templates_.find(key);
  if (found == templates_.end()) throw std::out_of_range(formatted("No template '{}' loaded", key));
  return renderTemplate(found->second, properties, false);
}

WhensoTemplates::Started WhensoTemplates::activate(const std::string& key, const std::string& name,
                                                   const Properties& properties, bool enable) {
  if (instances_.contains({key, name}))
    throw std::invalid_argument(formatted("[{} :: {}] is running already", key, name));
  const auto found = templates_.find(key);
  if (found == templates_.end()) throw std::out_of_range(formatted("No template '{}' loaded", key));
  const auto text = renderTemplate(found->second, properties, true);
  quentra::RuntimeFlows flows(runtime_, rewrite_);
  // The ids that are new after loading are the instance's: with {a, b} before and {a, b, c, d}
  // after, owned is {c, d}. Nothing else may add rules between the two reports, or deactivate
  // would remove those too.
  const auto before = runtime_.report().all;
  const auto loaded = quentra::WhensoDSLLoader(flows).load(text, false);
  // Without enable the new rules stay in the runtime but are not recorded here, so deactivate and
  // the reports do not know the instance; the caller has the returned ids to reach them.
  if (enable) {
    // Its trees and groups too, not only what has a name.
    std::set<quentra::PredicateId> owned;
    for (const auto& [id, record] : runtime_.report().all) {
      if (!before.contains(id)) owned.insert(id);
    }
    instances_.emplace(InstanceKey{key, name},
                       Instance{now(), properties, loaded.startIds, loaded.allIds, owned});
  }
  return {loaded.created, loaded.startIds, loaded.allIds};
}

const WhensoTemplates::Instance& WhensoTemplates::instance(const std::string& key,
                                                           const std::string& name) const {
  const auto found = instances_.find({key, name});
  if (found == instances_.end())
    throw std::invalid_argument(formatted("[{} :: {}] is not running", key, name));
  return found->second;
}

void WhensoTemplates::deactivate(const std::string& key, const std::string& name) {
  const auto& running = instance(key, name);
  // A rule may have left the runtime since activation, hence the lookup. The record is erased last
  // because running refers into it.
  for (const auto id : running.owned) {
    if (runtime_.lookup(id)) runtime_.remove(id);
  }
  instances_.erase({key, name});
}

std::size_t WhensoTemplates::armedOf(const Instance& running) const {
  const auto active = runtime_.report().active;
  std::size_t count = 0;
  for (const auto id : running.allIds) count += active.contains(id) ? 1 : 0;
  return count;
}

Record WhensoTemplates::get_system_health_report() const {
  // The totals cover the whole runtime, whoever made the rules, while each instance counts its own
  // allIds. armedOf asks for a fresh report per instance, so its figures are taken later than
  // these.
  const auto report = runtime_.report();
  List instances;
  for (const auto& [key, running] : instances_) {
    instances.push_back(Record{{"template", key.first},
                               {"name", key.second},
                               {"started", ZonedTime{running.started, easternZone()}.iso()},
                               {"predicates", static_cast<std::int64_t>(running.allIds.size())},
                               {"armed", static_cast<std::int64_t>(armedOf(running))}});
  }
  return Record{{"instances", std::move(instances)},
                {"predicates", static_cast<std::int64_t>(report.all.size())},
                {"armed", static_cast<std::int64_t>(report.active.size())},
                {"templates", static_cast<std::int64_t>(templates_.size())}};
}

Record WhensoTemplates::get_performance_summary(const std::string& key,
                                                const std::string& name) const {
  const auto& running = instance(key, name);
  const auto events = get_performance_events(key, name);
  Value lastFired;
  // The last event is the newest as long as events_ is filled in firing order. Without firings
  // lastFired stays a default Value.
  if (!events.empty()) lastFired = events.back()["time"];
  return Record{{"template", key},
                {"name", name},
                {"started", ZonedTime{running.started, easternZone()}.iso()},
                {"uptime_seconds", toSeconds(now() - running.started)},
                {"predicates", static_cast<std::int64_t>(running.allIds.size())},
                {"armed", static_cast<std::int64_t>(armedOf(running))},
                {"fired", static_cast<std::int64_t>(events.size())},
                {"last_fired", lastFired},
                {"properties", Value(running.properties)}};
}

List WhensoTemplates::get_performance_events(const std::string& key,
                                             const std::string& name) const {
  // Looked up before events_ is tested, so an unknown instance throws even when no firings are
  // connected.
  const auto& running = instance(key, name);
  List out;
  if (!events_) return out;
  for (const auto& event : *events_) {
    if (!running.allIds.contains(event.id)) continue;
    out.push_back(Record{{"time", ZonedTime{event.time, easternZone()}.iso()},
                         {"id", event.id},
                         {"actions", event.actions}});
  }
  return out;
}

}  // namespace tessaline::host
