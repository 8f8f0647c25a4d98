/*
 * Turns small HTML pages into catalogue rows and checks both the rows and the source lines printed
 * from them. One page goes through generateFuturesMapping, the other through buildTickDetail, and
 * sourceRow writes single rows of either result. The pages hold repeated symbols, blank cells and
 * rows to be left out, and the two parsers settle repeats differently: the first row of a symbol
 * stays in the margin mapping, the last one in the tick details. Pages that cannot give rows must
 * end in PageError.
 */
#include "tessaline/contractbook_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline {
namespace {

// Keeps the order in which the table iterates, so that a test can check the order of rows and not
// just their presence.
std::vector<std::string> keysOf(const auto& table) {
  std::vector<std::string> keys;
  for (const auto& [key, row] : table) keys.push_back(key);
  return keys;
}

// The shape of the broker's margin page: one table an exchange, its first column the exchange.
constexpr std::string_view kMarginPage = R"(<html><body>
<h3>CME</h3>
<table class="table">
 <thead><tr><th>Exchange</th><th>Underlying</th><th>Product Description</th>
   <th>Trading Class</th><th>Intraday Initial</th><th>Currency</th><th>Has Options</th></tr></thead>
 <tbody>
  <tr><td>CME</td><td>AUD</td><td>AUSTRALIAN DOLLAR</td><td>6A</td><td>2,400</td><td>USD</td><td>Yes</td></tr>
  <tr><td>CME</td><td>ES</td><td>E-MINI S&amp;P 500</td><td>ES</td><td>14,000</td><td>USD</td><td>No</td></tr>
  <tr><td>CME</td><td>AUD</td><td>A LATER AUD</td><td>6A</td><td>1</td><td>USD</td><td>No</td></tr>
  <tr><td>OTC</td><td>XYZ</td><td>NOT TRADED HERE</td><td>VX</td><td>1</td><td>USD</td><td>No</td></tr>
  <tr><td></td><td>NOTE</td><td>notes under the table</td></tr>
 </tbody>
</table>
<table>
 <tr><th>Exchange</th><th>Underlying</th><th>Product Description</th><th>Trading Class</th>
   <th>Currency</th><th>Has Options</th></tr>
 <tr><td>CFE</td><td>VIX</td><td>CBOE VOLATILITY INDEX</td><td>VX</td><td>USD</td><td></td></tr>
 <tr><td>CFE</td><td>VIX</td><td>VOLATILITY AGAIN</td><td>VX</td><td>EUR</td><td>No</td></tr>
</table>
</body></html>)";

TEST(CataloguePages, TheMarginTablesGiveSymbolRows) {
  const auto symbols = generateFuturesMapping(kMarginPage);

  // Three symbols, AUD, ES and VIX, plus one row for each of 52 weeks. The repeated AUD and VIX,
  // the OTC row and the note add nothing to the count.
  ASSERT_EQ(symbols.size(), 3u + 52u);
  const auto keys = keysOf(symbols);
  EXPECT_EQ(keys[0], "AUD");
  EXPECT_EQ(keys[1], "ES");
  EXPECT_EQ(keys[2], "VIX");
  // Week n stands at place n + 2, so week 1 is at 3 and week 52 at 54, the last.
  EXPECT_EQ(keys[3], "VX01");
  EXPECT_EQ(keys[54], "VX52");

  // The first row of a symbol stays; "Has Options" is false only for "No".
  const auto& aud = symbols.at("AUD");
  // The later AUD row has another name and says "No", so both this check and the one on hasOptions
  // would show it if it had won.
  EXPECT_EQ(aud.name, "AUSTRALIAN DOLLAR");
  EXPECT_EQ(aud.tradingClass, "6A");
  EXPECT_TRUE(aud.hasOptions);
  EXPECT_FALSE(symbols.at("ES").hasOptions);
  EXPECT_TRUE(symbols.at("VIX").hasOptions) << "an empty cell";
  EXPECT_FALSE(symbols.contains("XYZ"));
  EXPECT_FALSE(symbols.contains("NOTE"));

  // The second "VX" row gives the weeks again, although its symbol was taken.
  const auto& week = symbols.at("VX01");
  // A week is keyed by its own trading class but keeps VIX as its symbol. Its currency, name and
  // options flag come from the second row: EUR, "VOLATILITY AGAIN" and "No".
  EXPECT_EQ(week.symbol, "VIX");
  EXPECT_EQ(week.exchange, "CFE");
  EXPECT_EQ(week.name, "VOLATILITY AGAIN EXPIRATION WEEK 1");
  EXPECT_EQ(week.tradingClass, "VX01");
  EXPECT_EQ(week.currency, "EUR");
  EXPECT_FALSE(week.hasOptions);
  EXPECT_EQ(symbols.at("VX52").name, "VOLATILITY AGAIN EXPIRATION WEEK 52");
  EXPECT_EQ(symbols.at("VIX").name, "CBOE VOLATILITY INDEX");

  // The key is printed first, then the fields of the row; for a week the two differ, "VX07"
  // against "VIX". The page's &amp; has become a plain ampersand by now.
  EXPECT_EQ(sourceRow("ES", symbols.at("ES")),
            R"(    {"ES", {"ES", "CME", "E-MINI S&P 500", "ES", "USD", false}},)");
  EXPECT_EQ(sourceRow("VX07", symbols.at("VX07")),
            R"(    {"VX07", {"VIX", "CFE", "VOLATILITY AGAIN EXPIRATION WEEK 7", "VX07", "EUR", )"
            R"(false}},)");
}

// A specification page: a table of its own first, then the products.
constexpr std::string_view kSpecPage = R"(<table>
<tr><th>Symbol</th><th>Name</th><th>Exchange</th><th>Size</th><th>Months</th><th>Tick</th></tr>
<tr><td>ZZ</td><td>Never read</td><td>CME</td><td>1 USD</td><td>H</td><td>1</td></tr>
</table>
<table>
<tr><th>Symbol</th><th>Name</th><th>Exchange</th><th>Size</th><th>Months</th><th>Tick</th></tr>
<tr><td>ES</td><td>E-mini S&amp;P</td><td>CME</td><td>50 X Index Value</td><td>HMUZ</td>
    <td> 0.25 = $12.5 </td></tr>
<tr><td>6J</td><td>Japanese Yen</td><td>CME</td><td>12500000 JPY</td><td>FGHJKMNQUVXZ</td>
    <td>5E-7 $6.25</td></tr>
<tr><td>CC</td><td>Cocoa</td><td>ICEUS</td><td>10 metric tonnes</td><td>HKNUZ</td><td>5</td></tr>
<tr><td>ES</td><td>E-mini S&amp;P 500</td><td>CME</td><td>50 X Index Value</td><td>HMUZ</td>
    <td>0.25 $12.50</td></tr>
<tr><td>FGBL</td><td>Euro-Bund</td><td>EUREX</td><td>1000 EUR</td><td>HMUZ</td>
    <td>0.010 &euro;10</td></tr>
</table>)";

TEST(CataloguePages, TheSpecificationTablesGiveTickRows) {
  const auto details = buildTickDetail(kSpecPage);

  // ZZ is absent because the first table is skipped. ES keeps its first place although its content
  // comes from the later row.
  EXPECT_EQ(keysOf(details), (std::vector<std::string>{"ES", "6J", "CC", "FGBL"}));

  struct Case {
    const char* symbol;
    const char* tick;
    int decimals;
    const char* value;
  };
  // The tick is the first word of the cell and the value its last, so a lone "5" serves as both.
  // Decimals follow the tick as written: "0.010" counts 3 with its trailing zero, and 5E-7 counts
  // 7. ES shows "$12.50" from the later row, not "$12.5".
  for (const auto& c : {Case{"ES", "0.25", 2, "$12.50"}, Case{"6J", "5E-7", 7, "$6.25"},
                        Case{"CC", "5", 0, "5"}, Case{"FGBL", "0.010", 3, "€10"}}) {
    const auto& row = details.at(c.symbol);
    EXPECT_EQ(row.tick.str(), c.tick) << c.symbol;
    EXPECT_EQ(row.decimals, c.decimals) << c.symbol;
    EXPECT_EQ(row.valuePerTick, c.value) << c.symbol;
  }
  EXPECT_EQ(details.at("ES").name, "E-mini S&P 500") << "the later row";

  // Only the currency sign is printed here: 0.010 times the size of 1000 is the 10 that the page
  // gives, so no remark follows the row.
  EXPECT_EQ(sourceRow(details.at("FGBL")),
            R"(    {"FGBL", "EUREX", "Euro-Bund", "1000 EUR", "HMUZ", "0.010", "€"},)");
  // The catalogue would derive $50 for the cocoa row, so the page's own value is kept in view.
  EXPECT_EQ(sourceRow(details.at("CC")),
            R"(    {"CC", "ICEUS", "Cocoa", "10 metric tonnes", "HKNUZ", "5", ""},)"
            R"(  // the page says 5)");
}

TEST(CataloguePages, APageThatCannotGiveRowsIsRefused) {
  // A first table with too few columns, put in front of the others because buildTickDetail skips
  // whatever comes first.
  const std::string onlyOne = R"(<table><tr><th>Symbol</th></tr></table>)";
  const std::string noTick = std::string(onlyOne) +
                             "<table><tr><th>Symbol</th><th>Name</th><th>Exchange</th>"
                             "<th>Size</th><th>Months</th></tr></table>";
  const auto withTick = [&](const std::string& tick) {
    return onlyOne +
           "<table><tr><th>Symbol</th><th>Name</th><th>Exchange</th><th>Size</th><th>Months</th>"
           "<th>Tick</th></tr><tr><td>ES</td><td>E</td><td>CME</td><td>50 X</td><td>H</td><td>" +
           tick + "</td></tr></table>";
  };
  // In turn: no table at all, no Tick column, a blank tick, the value ahead of the tick so that
  // the first word is no number, and a word that some number parsers accept but that is no tick
  // size.
  for (const auto& page : {std::string("<p>maintenance</p>"), noTick, withTick(" "),
                           withTick("$12.5 0.25"), withTick("nan")}) {
    EXPECT_THROW(buildTickDetail(page), PageError) << page;
  }
  EXPECT_NO_THROW(buildTickDetail(onlyOne)) << "the first table is never read";
  EXPECT_THROW(generateFuturesMapping("<p>maintenance</p>"), PageError);
  // The same page is refused here, since the margin parser does read the first table and finds its
  // columns missing.
  EXPECT_THROW(generateFuturesMapping(onlyOne), PageError);
}

}  // namespace
}  // namespace tessaline
