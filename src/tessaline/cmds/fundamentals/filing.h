// filings: a company's recent SEC filings, or one filing's detail.
#pragma once

#include <string>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

/// The command's record for the words as typed: a list (optionally of one form), or with
/// "detail" the filing of that accession number. Blocks.
Value filingsReport(feeds::edgar::Client& client, const std::string& symbolWord,
                    const std::string& typeWord, const std::string& accessionWord);

}  // namespace tessaline::cmds::fundamentals
