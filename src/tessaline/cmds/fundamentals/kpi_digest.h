// kpi-digest: the few key figures of a company's income statement, balance sheet and cash flow.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

/// The period word: "p" and a number gives that count (the trend view); "all" and "p0" give 0,
/// every period; an omitted or unreadable word gives nothing, the latest filing.
std::optional<std::int64_t> parseKpiPeriods(const std::string& word);

/// The KPIs of one statement kind ("IS", "BS", "CF") over the given columns:
/// name -> {"values": heading -> figure, "unit": "USD million" or "USD/share"}.
Record extractKpis(const feeds::edgar::Statement& statement, const std::string& kind,
                   const std::vector<std::size_t>& columns);

/// The command's record for the words as typed. Blocks.
Value kpiDigest(feeds::edgar::Client& client, const std::string& symbolWord,
                const std::string& kindWord, const std::string& periodsWord);

}  // namespace tessaline::cmds::fundamentals
