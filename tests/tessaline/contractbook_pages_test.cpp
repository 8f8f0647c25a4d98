#include "tessaline/contractbook_pages.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// The shape of the broker's margin page: one table an exchange, a heading row, and rows.
constexpr std::string_view kMarginPage = R"(<html><body>
<h3>CME</h3>
<table class="table">
 <thead><tr><th>Exchange</th><th>Underlying</th><th>Product Description</th>
   <th>Trading Class</th><th>Intraday Initial</th><th>Currency</th><th>Options</th></tr></thead>
 <tbody>
  <tr><td>CME</td><td>AUD</td><td>Australian dollar</td><td>6A</td><td>2,400</td><td>USD</td><td>Yes</td></tr>
  <tr><td>CME</td><td>ES</td><td>E-mini S&amp;P 500</td><td>ES</td><td>14,000</td><td>USD</td><td>No</td></tr>
  <tr><td></td><td></td><td>notes under the table</td></tr>
 </tbody>
</table>
<table><tr><td>An unrelated table</td></tr></table>
</body></html>)";

constexpr std::string_view kSpecPage = R"(<table>
<tr><th>Symbol</th><th>Exchange</th><th>Name</th><th>Contract Size</th><th>Months</th>
    <th>Tick Size</th><th>Tick Value</th></tr>
<tr><td>6A</td><td>CME</td><td>Aussie Dollar</td><td>100000 AUD</td><td>FGHJKMNQUVXZ</td>
    <td>0.00005</td><td>$5</td></tr>
<tr><td>FGBL</td><td>EUREX</td><td>Euro-Bund Fut</td><td>1000 EUR</td><td>HMUZ</td>
    <td>0.01</td><td>&euro;10</td></tr>
</table>)";

TEST(CataloguePages, TheMarginTablesGiveSymbolRows) {
  const auto rows = generateFuturesMapping(kMarginPage);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].symbol, "AUD");
  EXPECT_EQ(rows[0].tradingClass, "6A");
  EXPECT_EQ(rows[0].name, "AUSTRALIAN DOLLAR");
  EXPECT_TRUE(rows[0].hasOptions);
  EXPECT_EQ(rows[1].name, "E-MINI S&P 500");
  EXPECT_FALSE(rows[1].hasOptions);
  EXPECT_EQ(sourceRow(rows[1]),
            R"(    {"ES", {"ES", "CME", "E-MINI S&P 500", "ES", "USD", false}},)");
}

TEST(CataloguePages, TheSpecificationTableGivesTickRows) {
  const auto rows = buildTickDetail(kSpecPage);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tick, "0.00005");
  EXPECT_EQ(rows[0].currencySign, "$");
  EXPECT_EQ(rows[1].currencySign, "€");
  EXPECT_EQ(sourceRow(rows[1]),
            R"(    {"FGBL", "EUREX", "Euro-Bund Fut", "1000 EUR", "HMUZ", "0.01", "€"},)");
}

TEST(CataloguePages, APageWithoutSuchATableIsRefused) {
  EXPECT_THROW(generateFuturesMapping("<p>maintenance</p>"), PageError);
  EXPECT_THROW(buildTickDetail(kMarginPage), PageError);
}

}  // namespace
}  // namespace tessaline
