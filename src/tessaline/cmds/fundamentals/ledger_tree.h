// ledger-tree: a company's statements line by line, with the depth of each line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

/// The period word: empty or unreadable gives 8; "all" and "p0" nothing (every period); "p"
/// and a number that number.
std::optional<std::int64_t> parseLedgerPeriods(const std::string& word);

/// One line record for each row with a label and an amount in the given columns:
/// {"level", "label", "values": heading -> millions}; per-share rows stay as reported, and each
/// figure has the sign the statement shows it with.
List statementLines(const feeds::edgar::Statement& statement,
                    const std::vector<std::size_t>& columns);

/// The command's record for the words as typed. Blocks.
Value ledgerTree(feeds::edgar::Client& client, const std::string& symbolWord,
                 const std::string& kindWord, const std::string& periodsWord);

}  // namespace tessaline::cmds::fundamentals
