#include "feeds/edgar/xbrl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_set>

#include "base/calendar.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "feeds/edgar/xmltools.h"

namespace feeds::edgar {

FiscalQuarter fiscalQuarterOf(Date end, std::chrono::month_day yearEnd) {
  const auto yearEndIn = [&](int year) {
    const int month = static_cast<int>(static_cast<unsigned>(yearEnd.month()));
    // The 29th to the 31st may be missing from the month: take its last day then.
    for (int day = static_cast<int>(static_cast<unsigned>(yearEnd.day())); day >= 1; --day) {
      if (auto date = makeDate(year, month, day)) return *date;
    }
    return *makeDate(year, 12, 31);
  };
  const int endYear = static_cast<int>(end.year());
  // A 52- or 53-week year may end a few days either side of its nominal date.
  Date fiscalEnd = yearEndIn(endYear);
  if (daysBetween(end, fiscalEnd) < -21) fiscalEnd = yearEndIn(endYear + 1);
  if (daysBetween(end, fiscalEnd) > 365 - 21) fiscalEnd = yearEndIn(endYear - 1);
  const Date previousEnd = yearEndIn(static_cast<int>(fiscalEnd.year()) - 1);
  const double days = daysBetween(previousEnd, end);
  const int quarter = std::clamp(static_cast<int>(std::lround(days / 91.31)), 1, 4);
  return {static_cast<int>(fiscalEnd.year()), quarter};
}

namespace {

struct Context {
  std::optional<Date> start;  ///< Absent for an instant.
  Date end{};
  std::vector<std::pair<std::string, std::string>> members;  ///< Axis and member, local names.
};

struct Fact {
  const Context* context = nullptr;
  double value = 0.0;
  bool perShare = false;
  double decimals = 0.0;  ///< Infinite for an exact figure.
};

struct Arc {
  std::string to;  ///< The child's concept, as the href fragment names it.
  double order = 0.0;
  std::string preferredLabel;

  bool operator==(const Arc&) const = default;
};

/// One role's tree between concepts. Filers reach one concept through several locators (some give
/// every arc a locator of its own), so arcs are kept by the concepts their locators name.
struct PresentationRole {
  std::set<std::string, std::less<>> members;  ///< Local names of the members its locators name.
  std::unordered_map<std::string, std::vector<Arc>> children;  ///< By the parent's concept.
  std::vector<std::string> parents;                            ///< In document order.
};

std::string_view fragmentView(std::string_view href) {
  const auto hash = href.find('#');
  return hash == std::string_view::npos ? href : href.substr(hash + 1);
}

/// "us-gaap_Revenues" -> "Revenues". Prefixes hold no "_", local names may.
std::string_view conceptLocal(std::string_view fragment) {
  const auto underscore = fragment.find('_');
  return underscore == std::string_view::npos ? fragment : fragment.substr(underscore + 1);
}

/// Upper-case letters and digits only, so "Balance Sheets" and "BALANCESHEETS" compare alike.
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isLetter(c) || isDigit(c))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

const char* markText(PeriodMark mark) {
  switch (mark) {
    case PeriodMark::quarter:
      return "Q";
    case PeriodMark::yearToDate:
      return "YTD";
    case PeriodMark::fullYear:
      return "FY";
  }
  return "";
}

struct Line {
  std::string fragment;
  std::string label;
  int level;
  bool abstract;
  bool periodStart;  ///< A balance shown at the start of the period, as cash at the beginning.
  bool negated;      ///< Shown with the opposite sign.
};

/// A period of the statement, with how many of its lines' facts it holds.
struct Column {
  std::optional<Date> start;
  Date end{};
  int count = 0;
  Period period;
  int order = 0;
  /// A successor's first, short period, to the report's end.
  bool successor = false;
};

}  // namespace

struct XbrlFiling::Impl {
  std::unordered_map<std::string, Context> contexts;
  std::unordered_map<std::string, std::vector<Fact>> facts;  ///< By the concept's local name.
  std::unordered_map<std::string, std::string> texts;        ///< Non-numeric dei facts.
  std::map<std::string, PresentationRole> roles;             ///< By role URI.
  std::vector<std::string> roleOrder;
  std::vector<std::pair<std::string, std::string>> roleNames;  ///< URI and title.
  /// Concept local name -> label role -> text.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> labels;
  std::chrono::month_day yearEnd{std::chrono::December, std::chrono::day(31)};
  std::optional<Date> periodEnd;  ///< Of the report as a whole.

  void readInstance(const pugi::xml_node& root);
  void readLinkbases(const pugi::xml_node& root);
  void readRoleNames(const pugi::xml_node& schema, const pugi::xml_node& summary);
  void settleYearEnd(std::string& documentType, std::string& periodFocus, int& yearFocus,
                     std::string& periodEnd);

  std::string label(std::string_view local, std::string_view preferred) const;
  std::string memberLabel(std::string_view member) const;
  const PresentationRole* pickRole(StatementKind kind) const;
  std::vector<Line> lines(const PresentationRole& role) const;
  std::vector<Column> columns(const std::vector<Line>& lines, bool fullYearsOnly) const;
  Statement build(const PresentationRole& role, Breakdowns breakdowns, bool fullYearsOnly) const;
};

void XbrlFiling::Impl::readInstance(const pugi::xml_node& root) {
  std::unordered_map<std::string, bool> perShareUnits;
  for (auto node = root.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    const auto name = localName(node.name());
    if (name == "context") {
      Context context;
      const auto period = child(node, "period");
      if (auto instant = parseDate(childText(period, "instant"))) {
        context.end = *instant;
      } else {
        auto start = parseDate(childText(period, "startDate"));
        auto end = parseDate(childText(period, "endDate"));
        if (!start || !end) continue;
        context.start = start;
        context.end = *end;
      }
      const auto visitMember = [&](pugi::xml_node member) {
        context.members.emplace_back(std::string(localName(attribute(member, "dimension").value())),
                                     std::string(localName(trim(member.text().as_string()))));
      };
      eachElement(child(child(node, "entity"), "segment"), "explicitMember", visitMember);
      eachElement(child(node, "scenario"), "explicitMember", visitMember);
      contexts.emplace(attribute(node, "id").value(), std::move(context));
    } else if (name == "unit") {
      const auto divide = child(node, "divide");
      bool perShare = false;
      if (divide) {
        perShare =
            contains(toLower(childText(child(divide, "unitDenominator"), "measure")), "shares");
      }
      perShareUnits.emplace(attribute(node, "id").value(), perShare);
    }
  }
  // Facts follow the contexts they name in most instances, but nothing requires that.
  // A concept's list and a context -> the fact's index in that list.
  using FactKey = std::pair<const std::vector<Fact>*, const Context*>;
  struct FactKeyHash {
    std::size_t operator()(const FactKey& key) const {
      const auto first = std::hash<const void*>{}(key.first);
      return first ^ (std::hash<const void*>{}(key.second) + 0x9e3779b97f4a7c15 + (first << 6) +
                      (first >> 2));
    }
  };
  std::unordered_map<FactKey, std::size_t, FactKeyHash> seen;
  std::string local;
  std::string key;
  for (auto node = root.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    // One pass over the fact's attributes, each the first of its name as node.attribute() finds.
    pugi::xml_attribute contextRef;
    pugi::xml_attribute unitRef;
    pugi::xml_attribute decimalsAttribute;
    for (auto it = node.first_attribute(); it; it = it.next_attribute()) {
      const std::string_view name = it.name();
      if (!contextRef && name == "contextRef") {
        contextRef = it;
      } else if (!unitRef && name == "unitRef") {
        unitRef = it;
      } else if (!decimalsAttribute && name == "decimals") {
        decimalsAttribute = it;
      }
    }
    if (!contextRef) continue;
    local.assign(localName(node.name()));
    const std::string_view text = trim(node.text().as_string());
    if (!unitRef) {
      if (text.size() < 200) texts.emplace(local, std::string(text));
      continue;
    }
    key.assign(contextRef.value());
    const auto context = contexts.find(key);
    const auto value = parseNumber(text);
    if (context == contexts.end() || !value) continue;
    const std::string_view decimalsText = decimalsAttribute.value();
    const double decimals = decimalsText == "INF" ? std::numeric_limits<double>::infinity()
                                                  : parseNumber(decimalsText).value_or(-1e9);
    key.assign(unitRef.value());
    const auto unit = perShareUnits.find(key);
    const Fact fact{&context->second, *value, unit != perShareUnits.end() && unit->second,
                    decimals};
    auto& list = facts[local];
    // A figure may be repeated in the instance, rounded where the text quotes it ("$2.9
    // billion"): the most precise one stands.
    const auto [place, fresh] = seen.try_emplace(FactKey{&list, fact.context}, list.size());
    if (fresh) {
      list.push_back(fact);
    } else if (decimals > list[place->second].decimals) {
      list[place->second] = fact;
    }
  }
}

void XbrlFiling::Impl::readLinkbases(const pugi::xml_node& root) {
  eachElement(root, "presentationLink", [&](pugi::xml_node link) {
    const std::string uri = attribute(link, "role").value();
    auto [place, fresh] = roles.try_emplace(uri);
    if (fresh) roleOrder.push_back(uri);
    auto& role = place->second;
    // Locators may follow the arcs that name them: read both, then join them. The views point
    // into the document, which outlives this link.
    std::unordered_map<std::string_view, std::string_view> locators;  // label -> href fragment
    struct RawArc {
      std::string_view from;
      std::string_view to;
      double order;
      std::string_view preferredLabel;
    };
    std::vector<RawArc> arcs;
    for (auto node = link.first_child(); node; node = node.next_sibling()) {
      const auto name = localName(node.name());
      if (name == "loc") {
        const auto [href, label] = attributeValues<2>(node, {"href", "label"});
        const auto fragment = fragmentView(href);
        if (const auto local = conceptLocal(fragment); local.ends_with("Member")) {
          role.members.emplace(local);
        }
        locators.emplace(label, fragment);
      } else if (name == "presentationArc") {
        const auto [from, to, order, preferredLabel] =
            attributeValues<4>(node, {"from", "to", "order", "preferredLabel"});
        arcs.push_back({from, to, parseNumber(order).value_or(0.0), preferredLabel});
      }
    }
    for (const auto& raw : arcs) {
      const auto parent = locators.find(raw.from);
      const auto child = locators.find(raw.to);
      if (parent == locators.end() || child == locators.end()) continue;
      const auto [siblings, first] = role.children.try_emplace(std::string(parent->second));
      if (first) role.parents.push_back(siblings->first);
      // The same relation stated again through other locators is still one line.
      const auto same = [&](const Arc& arc) {
        return arc.to == child->second && arc.order == raw.order &&
               arc.preferredLabel == raw.preferredLabel;
      };
      if (std::ranges::none_of(siblings->second, same)) {
        siblings->second.push_back({.to = std::string(child->second),
                                    .order = raw.order,
                                    .preferredLabel = std::string(raw.preferredLabel)});
      }
    }
  });
  eachElement(root, "labelLink", [&](pugi::xml_node link) {
    // Views into the document until the labels are joined to their concepts.
    std::unordered_map<std::string_view, std::string_view> locators;  // label -> concept local name
    std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>>
        resources;
    std::vector<std::pair<std::string_view, std::string_view>> arcs;
    for (auto node = link.first_child(); node; node = node.next_sibling()) {
      const auto name = localName(node.name());
      if (name == "loc") {
        const auto [label, href] = attributeValues<2>(node, {"label", "href"});
        locators.emplace(label, conceptLocal(fragmentView(href)));
      } else if (name == "label") {
        const auto [label, role] = attributeValues<2>(node, {"label", "role"});
        resources[label].emplace_back(role, trim(node.text().as_string()));
      } else if (name == "labelArc") {
        const auto [from, to] = attributeValues<2>(node, {"from", "to"});
        arcs.emplace_back(from, to);
      }
    }
    std::string key;
    for (const auto& [from, to] : arcs) {
      const auto conceptName = locators.find(from);
      const auto texts = resources.find(to);
      if (conceptName == locators.end() || texts == resources.end()) continue;
      key.assign(conceptName->second);
      auto& byRole = labels[key];
      for (const auto& [role, text] : texts->second) byRole.try_emplace(std::string(role), text);
    }
  });
}

void XbrlFiling::Impl::readRoleNames(const pugi::xml_node& schema, const pugi::xml_node& summary) {
  eachElement(summary, "Report", [&](pugi::xml_node report) {
    const auto category = childText(report, "MenuCategory");
    const auto role = childText(report, "Role");
    if (role.empty() || (!category.empty() && category != "Statements")) return;
    auto title = childText(report, "LongName");
    if (title.empty()) title = childText(report, "ShortName");
    roleNames.emplace_back(role, title);
  });
  if (!roleNames.empty()) return;
  std::vector<std::pair<std::string, std::string>> all;
  eachElement(schema, "roleType", [&](pugi::xml_node type) {
    all.emplace_back(attribute(type, "roleURI").value(), childText(type, "definition"));
  });
  for (const auto& entry : all) {
    if (contains(entry.second, " - Statement - ")) roleNames.push_back(entry);
  }
  if (roleNames.empty()) roleNames = all;
  if (roleNames.empty()) {
    // Without titles, the role's own name says what it is.
    for (const auto& uri : roleOrder) roleNames.emplace_back(uri, uri.substr(uri.rfind('/') + 1));
  }
}

void XbrlFiling::Impl::settleYearEnd(std::string& documentType, std::string& periodFocus,
                                     int& yearFocus, std::string& periodEnd) {
  const auto text = [&](const char* name) {
    const auto found = texts.find(name);
    return found == texts.end() ? std::string() : found->second;
  };
  documentType = text("DocumentType");
  periodFocus = text("DocumentFiscalPeriodFocus");
  // A year no calendar here holds reads as none, like a word.
  const auto year = parseInteger(text("DocumentFiscalYearFocus"));
  yearFocus = year && *year >= 1 && *year <= 9999 ? static_cast<int>(*year) : 0;
  periodEnd = text("DocumentPeriodEndDate");
  const auto yearEndText = text("CurrentFiscalYearEndDate");  // "--09-30"
  if (yearEndText.size() == 7 && yearEndText.starts_with("--")) {
    const auto month = parseInteger(yearEndText.substr(2, 2));
    const auto day = parseInteger(yearEndText.substr(5, 2));
    if (month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31) {
      yearEnd = std::chrono::month(static_cast<unsigned>(*month)) /
                std::chrono::day(static_cast<unsigned>(*day));
      return;
    }
  }
  // Otherwise the document's own period says where the year ends.
  const auto end = parseDate(periodEnd);
  if (!end) return;
  int quartersLeft = 0;
  if (periodFocus.size() == 2 && periodFocus[0] == 'Q' && isDigit(periodFocus[1])) {
    quartersLeft = 4 - (periodFocus[1] - '0');
  }
  const auto yearEndDate = std::chrono::sys_days(*end) + std::chrono::days(91 * quartersLeft);
  const Date date{yearEndDate};
  yearEnd = date.month() / date.day();
}

std::string XbrlFiling::Impl::label(std::string_view local, std::string_view preferred) const {
  const auto found = labels.find(std::string(local));
  if (found == labels.end()) return std::string(local);
  const auto& byRole = found->second;
  for (const std::string_view role :
       {preferred, std::string_view("http://www.xbrl.org/2003/role/label"),
        std::string_view("http://www.xbrl.org/2003/role/terseLabel")}) {
    if (role.empty()) continue;
    if (auto text = byRole.find(std::string(role)); text != byRole.end()) return text->second;
  }
  return byRole.empty() ? std::string(local) : byRole.begin()->second;
}

std::string XbrlFiling::Impl::memberLabel(std::string_view member) const {
  const auto found = labels.find(std::string(member));
  if (found != labels.end()) {
    const auto terse = found->second.find("http://www.xbrl.org/2003/role/terseLabel");
    if (terse != found->second.end()) return terse->second;
  }
  auto text = label(member, "");
  if (text.ends_with(" [Member]")) text.resize(text.size() - 9);
  return text;
}

const PresentationRole* XbrlFiling::Impl::pickRole(StatementKind kind) const {
  const PresentationRole* fallback = nullptr;
  for (const auto& [uri, title] : roleNames) {
    const auto found = roles.find(uri);
    if (found == roles.end()) continue;
    const auto name = squeezed(title.empty() ? uri : title);
    if (contains(name, "PARENTHETICAL") || contains(name, "DETAIL") || contains(name, "TABLES") ||
        contains(name, "POLICIES")) {
      continue;
    }
    switch (kind) {
      case StatementKind::balance:
        if (contains(name, "BALANCESHEET") || contains(name, "FINANCIALPOSITION") ||
            contains(name, "FINANCIALCONDITION") || contains(name, "STATEMENTOFCONDITION")) {
          return &found->second;
        }
        break;
      case StatementKind::cashFlow:
        if (contains(name, "CASHFLOW")) return &found->second;
        break;
      case StatementKind::income: {
        if (contains(name, "BALANCESHEET") || contains(name, "CASHFLOW") || contains(name, "TAX") ||
            contains(name, "FINANCIALPOSITION")) {
          break;
        }
        const bool operations = contains(name, "OPERATIONS") || contains(name, "EARNINGS");
        const bool income = contains(name, "INCOME");
        if (!operations && !income) break;
        // "Comprehensive income" alone is the lesser statement; "income and comprehensive
        // income" is the income statement itself.
        const auto first = name.find("INCOME");
        const bool twice = income && name.find("INCOME", first + 1) != std::string::npos;
        if (contains(name, "COMPREHENSIVE") && !operations && !twice) {
          if (!fallback) fallback = &found->second;
          break;
        }
        if (contains(name, "EQUITY") && !operations) break;
        return &found->second;
      }
    }
  }
  return fallback;
}

std::vector<Line> XbrlFiling::Impl::lines(const PresentationRole& role) const {
  std::vector<Line> lines;
  std::unordered_set<std::string> targets;
  for (const auto& [parent, arcs] : role.children) {
    for (const auto& arc : arcs) targets.insert(arc.to);
  }
  // A malformed linkbase may hold cycles, and arcs repeated so that the tree fans out without
  // end: a concept is never its own ancestor, and the walk stops after a bounded number of steps.
  constexpr std::size_t kMostSteps = 100'000;
  std::size_t steps = 0;
  std::unordered_set<std::string> onPath;
  const auto walk = [&](auto&& self, const std::string& fragment, const std::string& preferred,
                        int level, int depth) -> void {
    if (depth > 64 || ++steps > kMostSteps || !onPath.insert(fragment).second) return;
    const ScopeExit leave([&] { onPath.erase(fragment); });
    const auto local = conceptLocal(fragment);
    // Dimensions show as breakdown rows under their lines, not as lines of their own.
    if (local.ends_with("Axis") || local.ends_with("Domain") || local.ends_with("Member")) return;
    const bool transparent = local.ends_with("Table") || local.ends_with("LineItems");
    if (!transparent) {
      lines.push_back({fragment, label(local, preferred), level, local.ends_with("Abstract"),
                       contains(preferred, "periodStart"), contains(preferred, "role/negated")});
    }
    auto found = role.children.find(fragment);
    if (found == role.children.end()) return;
    const auto& arcs = found->second;
    std::vector<std::size_t> byOrder(arcs.size());
    std::iota(byOrder.begin(), byOrder.end(), 0);
    std::sort(byOrder.begin(), byOrder.end(), [&](std::size_t a, std::size_t b) {
      return arcs[a].order != arcs[b].order ? arcs[a].order < arcs[b].order : a < b;
    });
    for (auto index : byOrder) {
      self(self, arcs[index].to, arcs[index].preferredLabel, transparent ? level : level + 1,
           depth + 1);
    }
  };
  for (const auto& parent : role.parents) {
    if (!targets.contains(parent)) walk(walk, parent, "", 0, 0);
  }
  return lines;
}

std::vector<Column> XbrlFiling::Impl::columns(const std::vector<Line>& lines,
                                              bool fullYearsOnly) const {
  // The periods that the lines' own (undimensioned) facts cover.
  std::vector<Column> columns;
  bool anyDuration = false;
  for (const auto& line : lines) {
    if (line.abstract) continue;
    const auto facts = this->facts.find(std::string(conceptLocal(line.fragment)));
    if (facts == this->facts.end()) continue;
    for (const auto& fact : facts->second) {
      if (!fact.context->members.empty()) continue;
      anyDuration = anyDuration || fact.context->start.has_value();
      auto same = std::find_if(columns.begin(), columns.end(), [&](const Column& column) {
        return column.start == fact.context->start && column.end == fact.context->end;
      });
      if (same == columns.end()) {
        columns.push_back({.start = fact.context->start, .end = fact.context->end, .count = 1});
      } else {
        ++same->count;
      }
    }
  }
  std::erase_if(columns,
                [&](const Column& column) { return column.start.has_value() != anyDuration; });
  int most = 0;
  for (const auto& column : columns) most = std::max(most, column.count);
  // A stray context with a fact or two (a prior period quoted once) is no column.
  std::erase_if(columns, [&](const Column& column) { return column.count * 3 < most; });

  // After a business combination the report gives the successor's period, from the day after the
  // predecessor's last, beside the predecessor's: the successor's, ending with the report, is the
  // current one, however short.
  const auto successorPeriod = [&](const Column& column) {
    if (!column.start || column.end != periodEnd) return false;
    const auto dayBefore = addDays(*column.start, -1);
    return std::ranges::any_of(columns, [&](const Column& other) {
      return other.start && other.start < column.start && other.end == dayBefore;
    });
  };

  std::vector<Column> kept;
  for (auto column : columns) {
    const auto fiscal = fiscalQuarterOf(column.end, yearEnd);
    Period& period = column.period;
    period = {.fiscalYear = fiscal.year, .end = column.end};
    if (column.start) {
      const int days = daysBetween(*column.start, column.end);
      if (days >= 75 && days <= 105) {
        period.mark = PeriodMark::quarter;
      } else if (days >= 340 && days <= 390) {
        period.mark = PeriodMark::fullYear;
      } else if (days > 105 && days < 340) {
        period.mark = PeriodMark::yearToDate;
      } else if (days < 75 && successorPeriod(column)) {
        column.successor = true;
        period.mark = fullYearsOnly ? PeriodMark::fullYear : PeriodMark::quarter;
      } else {
        continue;
      }
      if (period.mark == PeriodMark::fullYear && fiscal.quarter != 4 && !column.successor) continue;
    } else {
      // A balance takes the mark of the period it ends.
      period.mark = fiscal.quarter == 4 ? PeriodMark::fullYear : PeriodMark::quarter;
    }
    if (fullYearsOnly && period.mark != PeriodMark::fullYear) continue;
    if (period.mark == PeriodMark::quarter) period.quarter = fiscal.quarter;
    period.heading = fmt::format("{} ({}{})", isoDate(column.end), markText(period.mark),
                                 period.quarter ? std::to_string(period.quarter) : "");
    column.order = static_cast<int>(kept.size());
    kept.push_back(std::move(column));
  }
  // Newest first; of one end, the quarter before the year to date.
  std::sort(kept.begin(), kept.end(), [](const Column& a, const Column& b) {
    if (a.end != b.end) return a.end > b.end;
    if (a.period.mark != b.period.mark) return a.period.mark < b.period.mark;
    return a.order < b.order;
  });
  return kept;
}

Statement XbrlFiling::Impl::build(const PresentationRole& role, Breakdowns wanted,
                                  bool fullYearsOnly) const {
  const auto lines = this->lines(role);
  const auto kept = columns(lines, fullYearsOnly);
  Statement statement;
  for (const auto& column : kept) statement.periods.push_back(column.period);

  // The columns a fact belongs to: a duration to its own period; an instant to every column that
  // ends on it, or, on a line that shows the balance at the start, to every column that starts on
  // the day after it (some filers date the opening balance on the first day itself).
  const auto cellsOf = [&](const Fact& fact, bool periodStart) {
    const auto& context = *fact.context;
    std::vector<std::size_t> cells;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto& column = kept[i];
      bool belongs = false;
      if (context.start) {
        // Filers date a successor's first day one way on some lines and the next day on others.
        belongs = context.end == column.end &&
                  (context.start == column.start ||
                   (column.successor && std::abs(daysBetween(*column.start, *context.start)) <= 1));
      } else if (periodStart && column.start) {
        belongs = context.end == *column.start || context.end == addDays(*column.start, -1);
      } else {
        belongs = context.end == column.end;
      }
      if (belongs) cells.push_back(i);
    }
    return cells;
  };

  // The members of the statement's own table: a line filed only for one of them (a kind of
  // asset on an axis the statement itself shows) shows that member's figure.
  const auto& ownMembers = role.members;

  // A member of the notes' tables that the statement does not show is no line of it, unless the
  // segment breakdowns are asked for and it is one of them.
  const auto shownMember = [&](const std::pair<std::string, std::string>& member) {
    if (ownMembers.contains(member.second)) return true;
    return wanted == Breakdowns::segments &&
           (member.first == "StatementBusinessSegmentsAxis" ||
            member.first == "ProductOrServiceAxis" || member.first == "ConsolidationItemsAxis");
  };

  // Labels of lines with figures are unique, so a breakdown can be told from its line by label;
  // a heading keeps its own.
  std::set<std::string> usedLabels;
  const auto unique = [&](std::string text) {
    if (usedLabels.insert(text).second) return text;
    for (int n = 2;; ++n) {
      auto numbered = fmt::format("{} ({})", text, n);
      if (usedLabels.insert(numbered).second) return numbered;
    }
  };
  for (const auto& line : lines) {
    StatementRow row{.label = line.abstract ? line.label : unique(line.label),
                     .conceptName = line.fragment,
                     .level = line.level,
                     .abstract = line.abstract,
                     .negated = line.negated};
    row.cells.resize(kept.size());
    const auto facts = this->facts.find(std::string(conceptLocal(line.fragment)));
    struct Breakdown {
      std::string axis;
      std::string member;
      std::size_t axes;  ///< 1, or 2 when crossed with another axis.
      StatementRow row;
    };
    std::vector<Breakdown> breakdowns;
    std::vector<std::vector<const Fact*>> ownMemberFacts(kept.size());
    if (!line.abstract && facts != this->facts.end()) {
      for (const auto& fact : facts->second) {
        const auto cells = cellsOf(fact, line.periodStart);
        if (cells.empty()) continue;
        const auto& members = fact.context->members;
        if (members.empty()) {
          for (const auto cell : cells) row.cells[cell] = fact.value;
          row.perShare = row.perShare || fact.perShare;
          continue;
        }
        if (members.size() == 1 && ownMembers.contains(members.front().second)) {
          for (const auto cell : cells) ownMemberFacts[cell].push_back(&fact);
        }
        if (wanted == Breakdowns::none || members.size() > 2 ||
            !std::ranges::all_of(members, shownMember)) {
          continue;
        }
        auto chosen = members.begin();
        if (members.size() == 2) {
          chosen = std::find_if(members.begin(), members.end(), [](const auto& member) {
            return member.first == "StatementBusinessSegmentsAxis";
          });
          if (chosen == members.end()) continue;
        }
        auto place = std::find_if(breakdowns.begin(), breakdowns.end(), [&](const Breakdown& b) {
          return b.axis == chosen->first && b.member == chosen->second && b.axes == members.size();
        });
        if (place == breakdowns.end()) {
          StatementRow sub{.conceptName = line.fragment,
                           .level = line.level + 1,
                           .axis = chosen->first,
                           .negated = line.negated};
          sub.cells.resize(kept.size());
          breakdowns.push_back({chosen->first, chosen->second, members.size(), std::move(sub)});
          place = std::prev(breakdowns.end());
        }
        for (const auto cell : cells) {
          if (!place->row.cells[cell]) place->row.cells[cell] = fact.value;
        }
        place->row.perShare = place->row.perShare || fact.perShare;
      }
    }
    std::set<std::string> shownOnTheLine;
    for (std::size_t cell = 0; cell < kept.size(); ++cell) {
      const auto& found = ownMemberFacts[cell];
      if (row.cells[cell] || found.size() != 1) continue;
      row.cells[cell] = found.front()->value;
      row.perShare = row.perShare || found.front()->perShare;
      shownOnTheLine.insert(found.front()->context->members.front().second);
    }
    statement.rows.push_back(std::move(row));
    const auto& shown = statement.rows.back();
    // A member reported on one axis alone wins over the same member crossed with another axis.
    std::set<std::pair<std::string, std::string>> single;
    for (const auto& b : breakdowns) {
      if (b.axes == 1) single.emplace(b.axis, b.member);
    }
    for (auto& b : breakdowns) {
      if (b.axes == 2 && single.contains({b.axis, b.member})) continue;
      if (shownOnTheLine.contains(b.member) && b.row.cells == shown.cells) continue;
      b.row.label = unique(fmt::format("{} - {}", line.label, memberLabel(b.member)));
      statement.rows.push_back(std::move(b.row));
    }
  }
  return statement;
}

namespace {

/// "The label linkbase aapl-20230930_lab.xml", or the kind alone without a name.
std::string documentName(std::string_view what, std::string_view name) {
  return name.empty() ? std::string(what) : fmt::format("{} {}", what, name);
}

/// The document parsed, refused unless its root element has the local name `root`: a server
/// that answers with an error page in place of the file gives XML of another kind, or none.
pugi::xml_document readDocument(std::string_view text, std::string_view what, std::string_view name,
                                std::string_view root) {
  const auto called = documentName(what, name);
  auto document = parseXml(text, called);
  const auto found = localName(document.document_element().name());
  if (found != root) {
    throw XbrlError(fmt::format("{} is not what it should be: its root is <{}>, not <{}>", called,
                                shownText(found), root));
  }
  return document;
}

}  // namespace

XbrlFiling::XbrlFiling(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XbrlFiling::~XbrlFiling() = default;

std::shared_ptr<const XbrlFiling> XbrlFiling::parse(const XbrlDocuments& documents) {
  auto impl = std::make_unique<Impl>();
  {
    // The instance is the largest document: its tree goes before the others are read.
    const auto instance =
        readDocument(documents.instance, "The XBRL instance", documents.names.instance, "xbrl");
    impl->readInstance(instance.document_element());
  }
  if (impl->facts.empty()) {
    throw XbrlError(fmt::format("{} holds no numeric facts",
                                documentName("The XBRL instance", documents.names.instance)));
  }

  pugi::xml_document schema;
  if (!documents.schema.empty()) {
    schema = readDocument(documents.schema, "The XBRL schema", documents.names.schema, "schema");
    impl->readLinkbases(schema.document_element());
  }
  const struct {
    const std::string& text;
    const std::string& name;
    const char* what;
    const char* link;
  } linkbases[] = {
      {documents.presentation, documents.names.presentation, "The presentation linkbase",
       "presentationLink"},
      {documents.labels, documents.names.labels, "The label linkbase", "labelLink"},
  };
  for (const auto& linkbase : linkbases) {
    if (linkbase.text.empty()) continue;
    const auto document = readDocument(linkbase.text, linkbase.what, linkbase.name, "linkbase");
    bool any = false;
    eachElement(document.document_element(), linkbase.link, [&](pugi::xml_node) { any = true; });
    if (!any) {
      throw XbrlError(
          fmt::format("{} holds no {}", documentName(linkbase.what, linkbase.name), linkbase.link));
    }
    impl->readLinkbases(document.document_element());
  }
  pugi::xml_document summary;
  if (!documents.filingSummary.empty()) {
    summary = readDocument(documents.filingSummary, "The filing summary",
                           documents.names.filingSummary, "FilingSummary");
  }
  impl->readRoleNames(schema.document_element(), summary.document_element());

  auto filing = std::make_shared<XbrlFiling>(std::move(impl));
  auto& self = *filing->impl_;
  self.settleYearEnd(filing->documentType, filing->fiscalPeriodFocus, filing->fiscalYearFocus,
                     filing->periodEnd);
  self.periodEnd = parseDate(filing->periodEnd);
  return filing;
}

std::optional<Statement> XbrlFiling::statement(StatementKind kind, Breakdowns breakdowns) const {
  const auto* role = impl_->pickRole(kind);
  if (!role) return std::nullopt;
  const bool annual = documentType.starts_with("10-K") || documentType.starts_with("20-F") ||
                      documentType.starts_with("40-F");
  auto table = impl_->build(*role, breakdowns, annual);
  if (table.empty()) return std::nullopt;
  return table;
}

}  // namespace feeds::edgar
