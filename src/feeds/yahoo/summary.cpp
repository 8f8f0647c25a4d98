// The quoteSummary reply read straight from its text into the parts of its modules that the
// ticker's tables use. A module may hold long lists (the holders, the insiders' transactions);
// of each item only the members a table reads are kept, their number wrappers taken off as they
// are read, so that nothing of the reply is held twice.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/json_reader.h"
#include "feeds/yahoo/client.h"

namespace feeds::yahoo {

namespace {

namespace ondemand = simdjson::ondemand;
using base::OutsideJson;

/// What is kept of a part of a module. A list keeps of each item what the list is to keep.
struct Kept {
  /// Everything, for a module no table here reads and so none narrows.
  bool whole = false;
  /// Each member that is a scalar once its number wrapper is off; none that is a list or record.
  bool scalars = false;
  /// These members, each with what is kept of it. A member with nothing to keep is a scalar.
  std::map<std::string, Kept, std::less<>> members;
};

Kept scalarsOnly() { return {.scalars = true}; }

/// The named scalar members.
Kept named(std::initializer_list<std::string_view> names) {
  Kept kept;
  for (const auto name : names) kept.members.emplace(name, Kept{});
  return kept;
}

/// One member, `name`, with what is kept of it.
Kept under(std::string_view name, Kept inner) {
  Kept kept;
  kept.members.emplace(name, std::move(inner));
  return kept;
}

/// What the ticker reads of each module it asks for.
const std::map<std::string, Kept, std::less<>>& keptModules() {
  static const auto modules = [] {
    std::map<std::string, Kept, std::less<>> out;
    // The company information takes every scalar of these.
    for (const auto* name : {"assetProfile", "summaryDetail", "defaultKeyStatistics",
                             "financialData", "quoteType", "majorHoldersBreakdown"}) {
      out.emplace(name, scalarsOnly());
    }
    out.emplace(
        "calendarEvents",
        under("earnings", named({"earningsDate", "earningsAverage", "earningsLow", "earningsHigh",
                                 "revenueAverage", "revenueLow", "revenueHigh"})));
    auto trend = named({"period", "growth"});
    for (const auto* part : {"earningsEstimate", "revenueEstimate", "epsTrend", "epsRevisions"}) {
      trend.members.insert_or_assign(part, scalarsOnly());
    }
    out.emplace("earningsTrend", under("trend", std::move(trend)));
    out.emplace("indexTrend", under("estimates", named({"period", "growth"})));
    out.emplace("earningsHistory", under("history", named({"quarter", "epsActual", "epsEstimate",
                                                           "epsDifference", "surprisePercent"})));
    out.emplace(
        "recommendationTrend",
        under("trend", named({"period", "strongBuy", "buy", "hold", "sell", "strongSell"})));
    out.emplace("institutionOwnership",
                under("ownershipList", named({"reportDate", "organization", "pctHeld", "position",
                                              "value", "pctChange"})));
    out.emplace(
        "insiderTransactions",
        under("transactions", named({"startDate", "shares", "value", "filerUrl", "transactionText",
                                     "filerName", "filerRelation", "ownership"})));
    return out;
  }();
  return modules;
}

/// A member's name. It is unescaped into the reader's own buffer only when it holds an escape, as
/// that buffer keeps every string unescaped into it until the reading ends.
std::string keyOf(ondemand::field& field) {
  const char* start = field.key().raw();
  for (const char* at = start;; ++at) {
    if (*at == '"') return std::string(start, at);
    if (*at == '\\') return std::string(field.unescaped_key().value());
  }
}

bool isWrapperKey(std::string_view key) { return key == "raw" || key == "fmt" || key == "longFmt"; }

class SummaryReader {
 public:
  SummaryReader(OutsideJson& reply, const std::vector<std::string>& modules, std::string_view what)
      : reply_(reply), modules_(modules), what_(what) {}

  Record read(ondemand::document& document) {
    if (document.type().value() != ondemand::json_type::object) throw unreadable();
    bool sawEnvelope = false;
    Record out;
    for (ondemand::field field : document.get_object()) {
      if (field.key() != "quoteSummary") continue;
      ondemand::object envelope;
      if (field.value().get_object().get(envelope)) throw unreadable();
      sawEnvelope = true;
      out = readEnvelope(envelope);
    }
    if (!sawEnvelope) throw unreadable();
    return out;
  }

 private:
  UnreadableReply unreadable() const {
    return UnreadableReply(fmt::format(
        "yahoo: the service's answer to the {} was not understood (its replies may have changed)",
        what_));
  }

  Record readEnvelope(ondemand::object envelope) {
    std::optional<Record> result;
    bool error = false;
    for (ondemand::field field : envelope) {
      const auto key = field.key();
      ondemand::value value = field.value();
      if (key == "result") {
        const auto type = value.type().value();
        if (type == ondemand::json_type::array) {
          result.emplace();
          // The first result is the symbol's; the service sends no other.
          for (ondemand::value first : value.get_array()) {
            ondemand::object modules;
            if (first.get_object().get(modules)) throw unreadable();
            *result = readModules(modules);
            break;
          }
        } else if (type != ondemand::json_type::null) {
          throw unreadable();
        }
      } else if (key == "error") {
        error = value.type().value() == ondemand::json_type::object;
      }
    }
    // No result beside the service's error is an unknown symbol.
    if (!result && !error) throw unreadable();
    return result ? std::move(*result) : Record();
  }

  Record readModules(ondemand::object modules) {
    Record out;
    for (ondemand::field field : modules) {
      const auto name = keyOf(field);
      if (std::ranges::find(modules_, name) == modules_.end()) continue;
      const auto& kept = keptModules();
      const auto found = kept.find(name);
      static const Kept whole{.whole = true};
      auto value = valueOf(field.value(), found == kept.end() ? whole : found->second);
      reply_.keep(sizeof(Field) + name.size());
      out.set(name, value ? std::move(*value) : Value());
    }
    return out;
  }

  /// The value as `kept` keeps it, its number wrappers off; nothing for a list or a record where
  /// only a scalar is kept.
  std::optional<Value> valueOf(ondemand::value value, const Kept& kept) {
    switch (value.type().value()) {
      case ondemand::json_type::object:
        return recordOf(value.get_object(), kept);
      case ondemand::json_type::array: {
        ondemand::array array = value.get_array();
        // Counted first, as the index allows cheaply: a list grown as it comes would hold up to
        // twice its items, and both blocks while it moves.
        List list;
        const auto count = array.count_elements().value();
        reply_.keep(count * sizeof(Value));
        list.reserve(count);
        for (ondemand::value item : array) {
          auto read = valueOf(item, kept);
          list.push_back(read ? std::move(*read) : Value());
        }
        return list;
      }
      case ondemand::json_type::string: {
        auto text = base::textOf(value);
        reply_.keep(text.size());
        return text;
      }
      case ondemand::json_type::number: {
        return base::numberValue(value.get_number().value(), reply_.what());
      }
      case ondemand::json_type::boolean:
        return value.get_bool().value();
      case ondemand::json_type::null:
        if (!value.is_null().value()) throw reply_.notJson(simdjson::TAPE_ERROR);
        return Value();
    }
    throw reply_.notJson(simdjson::TAPE_ERROR);
  }

  /// A record, or the number its wrapper holds, or null for `{}`.
  std::optional<Value> recordOf(ondemand::object object, const Kept& kept) {
    // Gathered apart first, so that the record takes only the room of its members.
    std::vector<Field> fields;
    std::optional<Value> raw;
    bool wrapper = true;
    bool empty = true;
    // A repeated key is rare; past a few members, an index spares a large record a quadratic
    // search for it.
    std::unordered_map<std::string, std::size_t> index;
    const auto placeOf = [&](const std::string& key) -> std::optional<std::size_t> {
      if (fields.size() < kSearched) {
        for (std::size_t at = 0; at < fields.size(); ++at) {
          if (fields[at].key == key) return at;
        }
        return std::nullopt;
      }
      if (index.empty()) {
        for (std::size_t at = 0; at < fields.size(); ++at) index.emplace(fields[at].key, at);
      }
      const auto [found, fresh] = index.try_emplace(key, fields.size());
      return fresh ? std::nullopt : std::optional(found->second);
    };
    for (ondemand::field field : object) {
      empty = false;
      const auto key = keyOf(field);
      if (!isWrapperKey(key)) wrapper = false;
      ondemand::value member = field.value();
      if (key == "raw") {
        raw = valueOf(member, kept.whole ? kept : Kept{});
        continue;
      }
      const Kept* inner = memberKept(kept, key);
      if (inner == nullptr) continue;
      // Of a record kept for its scalars, a list is none.
      if (kept.scalars && member.type().value() == ondemand::json_type::array) continue;
      auto value = valueOf(member, *inner);
      if (!value) continue;
      reply_.keep(sizeof(Field) + key.size());
      if (const auto place = placeOf(key)) {
        fields[*place].value = std::move(*value);
      } else {
        fields.push_back({key, std::move(*value)});
      }
    }
    if (empty) return Value();
    if (wrapper && raw) return raw;
    // A record where a scalar is kept, and a wrapper's raw figure beside other members, are
    // none of the figures read.
    if (!kept.whole && !kept.scalars && kept.members.empty()) return std::nullopt;
    if (raw && (kept.whole || kept.scalars || kept.members.contains("raw"))) {
      fields.push_back({"raw", std::move(*raw)});
    }
    Record record;
    record.reserve(fields.size());
    for (auto& field : fields) record.append(std::move(field.key), std::move(field.value));
    return record;
  }

  /// What is kept of the member `key` of a record kept as `kept`; nothing when it is dropped.
  static const Kept* memberKept(const Kept& kept, std::string_view key) {
    static const Kept scalar{};
    if (kept.whole) return &kept;
    if (kept.scalars) return &scalar;
    const auto found = kept.members.find(key);
    return found == kept.members.end() ? nullptr : &found->second;
  }

  static constexpr std::size_t kSearched = 16;

  OutsideJson& reply_;
  const std::vector<std::string>& modules_;
  std::string_view what_;
};

}  // namespace

Record readQuoteSummary(std::string body, const std::vector<std::string>& modules,
                        std::string_view what) {
  try {
    OutsideJson reply(body, fmt::format("the reply to the {}", what));
    reply.refuseAbove(0);
    return reply.read([&](ondemand::document& document) {
      return SummaryReader(reply, modules, what).read(document);
    });
  } catch (const base::JsonError& failure) {
    throw YahooError(fmt::format("yahoo: {}", failure.what()));
  }
}

}  // namespace feeds::yahoo
