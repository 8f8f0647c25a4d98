// Lua formula files: what each file yields, and that one broken file spoils no other.
#include "tessaline/formulas/livepatch.h"

#include <gmock/gmock.h>

#include "support/sandbox.h"
#include "tessaline/formulas/indicators.h"

namespace tessaline::formulas {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<Bar> kBars = {{0, 1, 2, 0.5, 1.5}, {60, 1.5, 3, 1, 2.5}};

TEST(FormulaLivePatcher, RegistersEachFilesCallablesInNameOrder) {
  support::TempDir dir;
  dir.write("trend.lua",
            "WINDOW = 3\n"
            "function slope(bars) return (bars[#bars].close - bars[1].close) / #bars end\n"
            "Ratio = setmetatable({}, {__call = function(self, bars)\n"
            "  return {value = #bars, zeta = 'z', alpha = {1, 2}} end})\n"
            "function _aid() end\n");
  dir.write("broken.lua", "function early() return 1 end\nerror('nope')\n");
  dir.write("_hidden.lua", "function seen() return 1 end\n");
  dir.write("Trend.lua", "function first() return nil end\n");
  dir.write("zz.lua", "function failing(bars) error('bad bars') end\n");
  std::filesystem::create_directory(dir / "folder.lua");
  dir.write("notes.txt", "function no() end");

  FormulaRegistry registry;
  registerPresets(registry);
  FormulaLivePatcher patcher(dir.path());
  EXPECT_EQ(patcher.scanAndRegister(registry), 4);
  EXPECT_THAT(FormulaLivePatcher::listCustomFormulas(registry),
              ElementsAre("TREND.FIRST", "TREND.RATIO", "TREND.SLOPE", "ZZ.FAILING"));
  EXPECT_THAT(
      patcher.loadedModules(),
      ElementsAre("tessaline_custom_Trend", "tessaline_custom_trend", "tessaline_custom_zz"));

  EXPECT_EQ((*registry.get("TREND.SLOPE"))(kBars), (Record{{"value", 0.5}}));
  EXPECT_EQ((*registry.get("TREND.RATIO"))(kBars),
            (Record{{"value", 2}, {"alpha", List{1, 2}}, {"zeta", "z"}}));
  EXPECT_EQ((*registry.get("TREND.FIRST"))(kBars), (Record{{"value", nullptr}}));
  try {
    (*registry.get("ZZ.FAILING"))(kBars);
    FAIL();
  } catch (const std::runtime_error& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("bad bars"));
  }
  // The file's globals stay its own.
  dir.write("other.lua", "function window() return WINDOW end\n");
  patcher.scanAndRegister(registry);
  EXPECT_EQ((*registry.get("OTHER.WINDOW"))(kBars), (Record{{"value", nullptr}}));

  EXPECT_EQ(FormulaLivePatcher::unregisterNonPreset(registry), 5);
  EXPECT_THAT(FormulaLivePatcher::listCustomFormulas(registry), IsEmpty());
  EXPECT_EQ(registry.size(), kPresetNames.size());
}

TEST(FormulaLivePatcher, StopsCodeThatNeverEnds) {
  support::TempDir dir;
  dir.write("a_spin.lua", "function never() end\nwhile true do end\n");
  dir.write(
      "b_loops.lua",
      "function plain(bars) while true do end end\n"
      // Catching the stop does not let a loop go on.
      "function stubborn(bars) while true do pcall(function() while true do end end) end end\n"
      "function quick(bars) return #bars end\n");
  FormulaRegistry registry;
  FormulaLivePatcher patcher(dir.path());
  EXPECT_EQ(patcher.scanAndRegister(registry), 3);
  EXPECT_THAT(registry.list(), ElementsAre("B_LOOPS.PLAIN", "B_LOOPS.QUICK", "B_LOOPS.STUBBORN"));
  for (const char* name : {"B_LOOPS.PLAIN", "B_LOOPS.STUBBORN"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((*registry.get(name))(kBars), std::runtime_error);
  }
  // Each call starts with its full allowance.
  EXPECT_EQ((*registry.get("B_LOOPS.QUICK"))(kBars), (Record{{"value", 2}}));
}

TEST(FormulaLivePatcher, CreatesAMissingDirectoryAndReloadsFromTheDefaultOne) {
  support::TempDir dir;
  support::ScopedEnv home("HOME", dir.path().string());
  dir.write(".tessaline/formulas/home.lua", "function one() return 1 end\n");
  FormulaRegistry registry;
  FormulaLivePatcher elsewhere(dir / "a" / "b");
  EXPECT_EQ(elsewhere.scanAndRegister(registry), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  dir.write("a/b/away.lua", "function two() return 2 end\n");
  elsewhere.scanAndRegister(registry);
  EXPECT_THAT(registry.list(), ElementsAre("AWAY.TWO"));
  EXPECT_EQ(elsewhere.reloadCustomFormulas(registry), 1);
  EXPECT_THAT(registry.list(), ElementsAre("HOME.ONE"));
  EXPECT_EQ((*registry.get("HOME.ONE"))(kBars), (Record{{"value", 1}}));
  EXPECT_EQ(FormulaLivePatcher().formulasDir, dir / ".tessaline" / "formulas");
}

}  // namespace
}  // namespace tessaline::formulas
