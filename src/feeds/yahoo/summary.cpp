// The quoteSummary reply read into the parts of its modules that the ticker's tables use. A
// module may hold long lists (the holders, the insiders' transactions); of each item only the
// members a table reads are kept, their number wrappers off. What is kept is first written out as
// a text of its own, a small part of the reply, so that the reply and the reader's index of it
// are gone before the records are made from that text.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/json_reader.h"
#include "feeds/yahoo/client.h"
#include "feeds/yahoo/reply.h"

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

/// A member's name as sent, between its quotes, escapes and all.
std::string_view rawKeyOf(ondemand::field& field) {
  const char* start = field.key().raw();
  const char* at = start;
  while (*at != '"') at += *at == '\\' ? 2 : 1;
  return {start, static_cast<std::size_t>(at - start)};
}

/// A member's name. It is unescaped into the reader's own buffer only when it holds an escape, as
/// that buffer keeps every string unescaped into it until the reading ends.
std::string keyOf(ondemand::field& field, std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  return std::string(field.unescaped_key().value());
}

std::string_view trimmedToken(ondemand::value& value) {
  auto token = value.raw_json_token();
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  return token;
}

bool isWrapperKey(std::string_view key) { return key == "raw" || key == "fmt" || key == "longFmt"; }

/// Writes what is kept of the reply as a JSON text of its own: the modules asked for, of each
/// what its tables read, number wrappers off, each value as the reply spells it. That text is a
/// small part of the reply, so the reply and the reader's index of it can go before the records
/// are made from it.
class SummaryFilter {
 public:
  SummaryFilter(OutsideJson& reply, const std::vector<std::string>& modules, std::string_view what,
                std::string& out)
      : reply_(reply), modules_(modules), what_(what), out_(out) {}

  /// Leaves the text empty for an unknown symbol.
  void read(ondemand::document& document) {
    if (document.type().value() != ondemand::json_type::object) throw unreadable();
    bool sawEnvelope = false;
    for (ondemand::field field : document.get_object()) {
      if (field.key() != "quoteSummary") continue;
      ondemand::object envelope;
      if (field.value().get_object().get(envelope)) throw unreadable();
      sawEnvelope = true;
      out_.clear();
      readEnvelope(envelope);
    }
    if (!sawEnvelope) throw unreadable();
  }

 private:
  UnreadableReply unreadable() const { return yahoo::unreadable(what_); }

  void put(std::string_view text) {
    out_ += text;
    reply_.keep(text.size());
  }

  void readEnvelope(ondemand::object envelope) {
    const bool result = yahoo::readEnvelope(envelope, what_, [&](ondemand::array results) {
      out_.clear();
      // The first result is the symbol's; the service sends no other.
      for (ondemand::value first : results) {
        ondemand::object modules;
        if (first.get_object().get(modules)) throw unreadable();
        readModules(modules);
        break;
      }
      if (out_.empty()) put("{}");
    });
    if (!result) out_.clear();
  }

  void readModules(ondemand::object modules) {
    put("{");
    bool first = true;
    for (ondemand::field field : modules) {
      const auto raw = rawKeyOf(field);
      const auto name = keyOf(field, raw);
      if (std::ranges::find(modules_, name) == modules_.end()) continue;
      const auto& kept = keptModules();
      const auto found = kept.find(name);
      static const Kept whole{.whole = true};
      putKey(raw, first);
      if (!write(field.value(), found == kept.end() ? whole : found->second)) put("null");
    }
    put("}");
  }

  void putKey(std::string_view raw, bool& first) {
    if (!first) put(",");
    first = false;
    put("\"");
    put(raw);
    put("\":");
  }

  /// Writes the value as `kept` keeps it, its number wrappers off; false, writing nothing, for a
  /// list or a record where only a scalar is kept.
  bool write(ondemand::value value, const Kept& kept) {
    switch (value.type().value()) {
      case ondemand::json_type::object:
        return writeRecord(value.get_object(), kept);
      case ondemand::json_type::array: {
        put("[");
        bool first = true;
        for (ondemand::value item : value.get_array()) {
          if (!first) put(",");
          first = false;
          if (!write(item, kept)) put("null");
        }
        put("]");
        return true;
      }
      case ondemand::json_type::string:
      case ondemand::json_type::number:
      case ondemand::json_type::boolean:
      case ondemand::json_type::null:
        // As spelled: the records are read from this text, which checks it.
        put(trimmedToken(value));
        return true;
    }
    throw reply_.notJson(simdjson::TAPE_ERROR);
  }

  /// A record, or the number its wrapper holds, or null for `{}`.
  bool writeRecord(ondemand::object object, const Kept& kept) {
    const auto start = out_.size();
    std::optional<std::string> raw;
    bool wrapper = true;
    bool empty = true;
    bool first = true;
    put("{");
    for (ondemand::field field : object) {
      empty = false;
      const auto rawKey = rawKeyOf(field);
      const auto key = keyOf(field, rawKey);
      if (!isWrapperKey(key)) wrapper = false;
      ondemand::value member = field.value();
      if (key == "raw") {
        // Written apart, as it stands for the record or goes last in it.
        const auto at = out_.size();
        raw = write(member, kept.whole ? kept : Kept{}) ? std::optional(out_.substr(at))
                                                        : std::nullopt;
        out_.resize(at);
        continue;
      }
      const Kept* inner = memberKept(kept, key);
      if (inner == nullptr) continue;
      // Of a record kept for its scalars, a list is none.
      if (kept.scalars && member.type().value() == ondemand::json_type::array) continue;
      const auto at = out_.size();
      const bool wasFirst = first;
      putKey(rawKey, first);
      if (!write(member, *inner)) {
        out_.resize(at);
        first = wasFirst;
      }
    }
    const auto instead = [&](std::string_view text) {
      out_.resize(start);
      put(text);
      return true;
    };
    if (empty) return instead("null");
    if (wrapper && raw) return instead(*raw);
    // A record where a scalar is kept, and a wrapper's raw figure beside other members, are
    // none of the figures read.
    if (!kept.whole && !kept.scalars && kept.members.empty()) {
      out_.resize(start);
      return false;
    }
    if (raw && (kept.whole || kept.scalars || kept.members.contains("raw"))) {
      putKey("raw", first);
      put(*raw);
    }
    put("}");
    return true;
  }

  /// What is kept of the member `key` of a record kept as `kept`; nothing when it is dropped.
  static const Kept* memberKept(const Kept& kept, std::string_view key) {
    static const Kept scalar{};
    if (kept.whole) return &kept;
    if (kept.scalars) return &scalar;
    const auto found = kept.members.find(key);
    return found == kept.members.end() ? nullptr : &found->second;
  }

  OutsideJson& reply_;
  const std::vector<std::string>& modules_;
  std::string_view what_;
  std::string& out_;
};

}  // namespace

Record readQuoteSummary(std::string body, const std::vector<std::string>& modules,
                        std::string_view what) {
  try {
    const auto named = fmt::format("the reply to the {}", what);
    std::string kept;
    {
      OutsideJson reply(body, named);
      reply.refuseDense();
      reply.refuseAbove(0);
      // Room for the most a real reply keeps, which is far less than it; only what is written
      // takes memory.
      kept.reserve(body.size());
      reply.read([&](ondemand::document& document) {
        SummaryFilter(reply, modules, what, kept).read(document);
        return 0;
      });
    }
    // The text and the reader's index go before the records are made, which take their place.
    std::string().swap(body);
    base::releaseFreedMemory();
    if (kept.empty()) return {};
    // The kept text is read as a reply of its own; a value the filter passed on as spelled is
    // checked here, and an error names the reply.
    auto read = base::readOutsideValue(std::move(kept), named);
    return std::move(read.asRecord());
  } catch (const base::JsonError& failure) {
    throw YahooError(fmt::format("yahoo: {}", failure.what()));
  }
}

}  // namespace feeds::yahoo
