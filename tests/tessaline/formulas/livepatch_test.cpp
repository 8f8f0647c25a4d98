// Lua formula files: what each file yields, and that one broken file spoils no other.
#include "tessaline/formulas/livepatch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "support/sandbox.h"
#include "tessaline/formulas/indicators.h"

namespace tessaline::formulas {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

// Two bars, so #bars is 2 in each formula below, and the closes differ by 1.
const std::vector<Bar> kBars = {{0, 1, 2, 0.5, 1.5}, {60, 1.5, 3, 1, 2.5}};

TEST(FormulaLivePatcher, RegistersEachFilesCallablesInNameOrder) {
  support::TempDir dir;
  // WINDOW is a number and _aid starts with an underscore, so neither is registered; Ratio is a
  // table but counts because it has __call.
  dir.write("trend.lua",
            "WINDOW = 3\n"
            "function slope(bars) return (bars[#bars].close - bars[1].close) / #bars end\n"
            "Ratio = setmetatable({}, {__call = function(self, bars)\n"
            "  return {value = #bars, zeta = 'z', alpha = {1, 2}} end})\n"
            "function _aid() end\n");
  // The function is defined before the error is raised, yet it must not be registered: a file that
  // fails to load yields nothing.
  dir.write("broken.lua", "function early() return 1 end\nerror('nope')\n");
  dir.write("_hidden.lua", "function seen() return 1 end\n");
  // Formula names are upper-cased, so this file and trend.lua share the TREND prefix, while their
  // module names keep the case and stay apart. The file system must be case-sensitive.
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

  // A bare result is wrapped under "value": (2.5 - 1.5) / 2 = 0.5. A table becomes the record
  // itself, and nil becomes null.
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
  // trend.lua sets WINDOW to 3; other.lua must see nil.
  EXPECT_EQ((*registry.get("OTHER.WINDOW"))(kBars), (Record{{"value", nullptr}}));

  // The four formulas and OTHER.WINDOW. The second scan registered the four again without adding
  // duplicates, and the presets are left alone.
  EXPECT_EQ(FormulaLivePatcher::unregisterNonPreset(registry), 5);
  EXPECT_THAT(FormulaLivePatcher::listCustomFormulas(registry), IsEmpty());
  EXPECT_EQ(registry.size(), kPresetNames.size());
}

TEST(FormulaLivePatcher, StopsCodeThatNeverEnds) {
  support::TempDir dir;
  // The function is defined before the endless loop, but the loop is cut off while the file loads,
  // so never is not registered. The scan must still go on to b_loops.lua.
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

/// What a formula returns, or the error it ends with: every result is one or the other.
struct Outcome {
  std::optional<Record> result;
  std::string error;
};

// Only std::runtime_error is caught. An exception of another kind, such as std::bad_alloc, would
// escape and fail the test.
Outcome run(const Formula& formula) {
  try {
    return {formula(kBars), ""};
  } catch (const std::runtime_error& failure) {
    return {std::nullopt, failure.what()};
  }
}

TEST(FormulaLivePatcher, ReturnsAValueOrAnErrorForWhateverAFormulaDoes) {
  struct Case {
    const char* body;
    std::optional<Record> result;  // nothing: an error that holds `error` (or `orError`)
    const char* error = "";
    const char* orError = nullptr;
  };
  // An empty result means that an error is expected. The formula that doubles a table 30 times
  // holds only a few tables in Lua, but since shared tables are converted once per use it would
  // expand to 2^30 parts, so the size bound must act during conversion. Keys that are not strings
  // become text, as 1.5 and true do. The 8 MiB string returns only its length, so it tests memory
  // left from earlier runs and not the size of a result.
  const Case cases[] = {
      {"local t = {value = 1} for i = 1, 60 do t = {a = t} end return t", {}, "nested too deeply"},
      {"local t = {value = 1} for i = 1, 31 do t = {a = t} end return {value = #bars}",
       Record{{"value", 2}}},
      {"local t = {value = 1} t.again = t return t", {}, "holds itself"},
      {"local t = {} t[1] = {t} return {value = 1, list = t}", {}, "holds itself"},
      // Shared, not circular: the same table twice is converted twice.
      {"local p = {1} return {value = 0, a = p, b = p}",
       Record{{"value", 0}, {"a", List{1}}, {"b", List{1}}}},
      {"local t = {} for i = 1, 30 do t = {t, t} end return t", {}, "too large"},
      // A loaded machine may reach the time bound first.
      {"local t = {} for i = 1, 200000 do t[i] = i end return t", {}, "too large", "stopped after"},
      {"return string.rep('x', 10000000)", {}, "too large"},
      {"return string.rep('x', 1 << 30)", {}, "not enough memory"},
      // Which bound it meets first depends on how fast the build runs.
      {"local t, kib = {}, ('y'):rep(1024) while true do t[#t + 1] = kib:rep(1024) .. #t end",
       {},
       "not enough memory",
       "stopped after"},
      // What the run before left is collected for the next one.
      {"return #(('y'):rep(1024)):rep(8 * 1024)", Record{{"value", 8 << 20}}},
      {"error({code = 1})", {}, "table"},
      {"error(setmetatable({}, {__tostring = function() return 'told' end}))", {}, "told"},
      {"error(setmetatable({}, {__tostring = function() error('again') end}))", {}, "again"},
      {"error(setmetatable({}, {__tostring = function() while true do end end}))", {}, "stopped"},
      {"error(string.rep('z', 1000000))", {}, "zzz"},
      {"error()", {}, "nil"},
      {"return setmetatable({value = 3}, {__index = function() error('i') end,\n"
       "  __pairs = function() error('p') end, __len = function() error('l') end,\n"
       "  __tostring = function() error('t') end, __close = function() error('c') end})",
       Record{{"value", 3}}},
      {"local t = {} t[0/0] = 1 return t", {}, "NaN"},
      {"return {value = 0/0 ~= 0/0, [1.5] = 'a', [1/0] = 'b', [-1/0] = 'c', [true] = 'd'}",
       Record{{"value", true}, {"-inf", "c"}, {"1.5", "a"}, {"inf", "b"}, {"true", "d"}}},
      // Lua runs a finalizer with hooks off: nothing could stop this one.
      {"setmetatable({}, {__gc = function() while true do end end}) collectgarbage() return 1",
       {},
       "no __gc"},
      {"local m = {} setmetatable({}, m) m.__gc = function() while true do end end "
       "collectgarbage() return 1",
       Record{{"value", 1}}},
      {"debug.sethook() while true do end", {}, "sethook"},
      {"return require('debug').setmetatable", Record{{"value", nullptr}}},
      {"error(setmetatable({}, {__tostring = function() coroutine.yield() end}))", {}, "yield"},
      {"return assert(load(string.dump(function() return 1 end)))",
       {},
       "attempt to load a binary chunk"},
      {"return load('return 5', 'x', 'b')()", Record{{"value", 5}}},
      {"local n = os.tmpname() local f = io.open(n, 'wb') f:write(string.dump(function() end)) "
       "f:close() package.path = n local ok, e = pcall(require, 'x') os.remove(n) error(e)",
       {},
       "attempt to load a binary chunk"},
      {"return package.loadlib", Record{{"value", nullptr}}},
      {"local env = {} return load('y = 1', 'x', 'bt', env)() or env.y", Record{{"value", 1}}},
      {"return coroutine.yield(1)", {}, "outside a coroutine"},
      {"return coroutine.wrap(function() while true do end end)()", {}, "stopped"},
      {"local co = coroutine.wrap(function() coroutine.yield({value = 7}) end) return co()",
       Record{{"value", 7}}},
      {"return {value = print, co = coroutine.create(print)}",
       Record{{"value", "function"}, {"co", "thread"}}},
  };
  support::TempDir dir;
  std::string source;
  // The bodies go in as arguments, so their braces are not read as format fields. The two-digit
  // number must match the name looked up below, upper-cased as HOSTILE.F00 and so on.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    source += fmt::format("function f{:02}(bars) {} end\n", i, cases[i].body);
  dir.write("hostile.lua", source);
  FormulaRegistry registry;
  FormulaLivePatcher patcher(dir.path());
  // All the bodies form one Lua chunk, so a syntax error in one of them would leave none
  // registered; the lookups below rely on this check.
  ASSERT_EQ(patcher.scanAndRegister(registry), static_cast<int>(std::size(cases)));
  // The second round calls each formula again after all the others have run, so a stop, a full
  // memory or a changed hook must not carry over into later calls.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].body);
      const Outcome outcome = run(*registry.get(fmt::format("HOSTILE.F{:02}", i)));
      if (cases[i].result) {
        // When the formula failed, its result is empty and differs from the expected record, and
        // the message shows the error.
        EXPECT_EQ(outcome.result, cases[i].result) << outcome.error;
      } else {
        EXPECT_FALSE(outcome.result);
        // AnyOf takes two matchers here, so without an alternative the same text is given twice.
        EXPECT_THAT(outcome.error,
                    ::testing::AnyOf(::testing::HasSubstr(cases[i].error),
                                     ::testing::HasSubstr(cases[i].orError ? cases[i].orError
                                                                           : cases[i].error)));
        // The bound matters for the error made of a million z characters, which must arrive
        // shortened.
        EXPECT_LE(outcome.error.size(), 1000U);
      }
    }
  }
}

TEST(FormulaLivePatcher, PassesOverFilesThatCannotBeRead) {
  support::TempDir dir;
  // The dashes form a Lua comment, so the file is valid and only its size, just over 5 MiB, keeps
  // it out.
  dir.write("big.lua", "function big() return 1 end\n" + std::string(5 << 20, '-'));
  dir.write("deep.lua", "return " + std::string(100000, '{'));
  dir.write("fine.lua", "function fine() return 1 end\n");
  // This never ends and its reported size says nothing, so the limit has to hold for the bytes
  // actually read.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.lua");
  // Opening a pipe to read blocks until someone writes. Nobody does here, so the scan would hang
  // if it tried. The pipe is passed over without an entry in skippedFiles.
  ASSERT_EQ(::mkfifo((dir / "pipe.lua").c_str(), 0600), 0);
  FormulaRegistry registry;
  FormulaLivePatcher patcher(dir.path());
  EXPECT_EQ(patcher.scanAndRegister(registry), 1);
  EXPECT_THAT(registry.list(), ElementsAre("FINE.FINE"));
  EXPECT_THAT(patcher.skippedFiles(), ElementsAre(Pair("big.lua", HasSubstr("more than 4 MiB")),
                                                  Pair("deep.lua", HasSubstr("overflow")),
                                                  Pair("zero.lua", HasSubstr("more than 4 MiB"))));
}

TEST(FormulaLivePatcher, CreatesAMissingDirectoryAndReloadsFromTheDefaultOne) {
  support::TempDir dir;
  // HOME must point at the sandbox before the default directory is worked out.
  support::ScopedEnv home("HOME", dir.path().string());
  dir.write(".tessaline/formulas/home.lua", "function one() return 1 end\n");
  FormulaRegistry registry;
  FormulaLivePatcher elsewhere(dir / "a" / "b");
  // Neither "a" nor "b" exists yet: the scan creates both and finds nothing to register.
  EXPECT_EQ(elsewhere.scanAndRegister(registry), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  dir.write("a/b/away.lua", "function two() return 2 end\n");
  elsewhere.scanAndRegister(registry);
  EXPECT_THAT(registry.list(), ElementsAre("AWAY.TWO"));
  // Although called on elsewhere, the reload drops AWAY.TWO and reads the default directory under
  // HOME, not a/b. The count covers just what it loaded.
  EXPECT_EQ(elsewhere.reloadCustomFormulas(registry), 1);
  EXPECT_THAT(registry.list(), ElementsAre("HOME.ONE"));
  EXPECT_EQ((*registry.get("HOME.ONE"))(kBars), (Record{{"value", 1}}));
  EXPECT_EQ(FormulaLivePatcher().formulasDir, dir / ".tessaline" / "formulas");
}

}  // namespace
}  // namespace tessaline::formulas
