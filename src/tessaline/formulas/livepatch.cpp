#include "tessaline/formulas/livepatch.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <stdexcept>

#include "base/clock.h"
#include "base/text.h"
#include "tessaline/formulas/indicators.h"
#include "tessaline/trader_files.h"

namespace tessaline::formulas {

namespace {

// What one run of a file's top-level code, or one call of a formula, may take. Formulas run on
// the console's loop, so a run that goes past either bound fails like any other error instead of
// stalling it; a formula over 500 bars needs a small fraction of both. The hook that counts runs
// every kCountEvery instructions, so that even instructions that copy large strings are checked
// well within the time.
constexpr std::int64_t kInstructionLimit = 10'000'000;
constexpr base::Duration kTimeLimit = 100ms;
constexpr int kCountEvery = 100;
// The memory of all the files of one loader together, Lua's own tables included. It bounds the
// time one library call can take as well: string.rep fills 32 MiB in a tenth of a second.
constexpr std::size_t kMemoryLimit = std::size_t{32} << 20;

// A result bigger than these is an error: it goes to every web client at every change of price.
constexpr int kDeepestResult = 32;
constexpr std::size_t kMostResultValues = 10'000;
constexpr std::size_t kMostResultText = std::size_t{1} << 20;
// An error message is cut to this many characters.
constexpr std::size_t kLongestMessage = 300;

// What every file sees in place of a few of Lua's own functions, so that its code can neither
// escape the limits nor break the interpreter: the loaders take text chunks only (a precompiled
// one could break the interpreter); no metatable gets a finalizer, since Lua runs finalizers
// with hooks off, where a loop without end could never be stopped; and of the debug library,
// which could take the hook away, only what reads is left. `require` finds modules as text too:
// Lua's own file searcher takes precompiled chunks, and its C searchers and loadlib run native
// code. The rest of the arguments of a loader
// is passed on as it came, since an environment given as nil differs from none.
constexpr const char* kGuardedLibrary = R"(
local rawLoad, rawLoadfile, rawSetmetatable = load, loadfile, setmetatable
local rawget, type, error, assert = rawget, type, error, assert
function load(chunk, name, mode, ...) return rawLoad(chunk, name, "t", ...) end
function loadfile(file, mode, ...) return rawLoadfile(file, "t", ...) end
function dofile(file) return assert(rawLoadfile(file, "t"))() end
function setmetatable(table, meta)
  if type(meta) == "table" and rawget(meta, "__gc") ~= nil then
    error("a formula's tables may have no __gc: a finalizer cannot be stopped", 2)
  end
  return rawSetmetatable(table, meta)
end
debug = {traceback = debug.traceback, getinfo = debug.getinfo}
package.loaded.debug = debug
package.loadlib = nil
package.cpath = ""
package.searchers = {package.searchers[1], function(name)
  local file, why = package.searchpath(name, package.path)
  if not file then return why end
  return assert(rawLoadfile(file, "t")), file
end}
)";

/// What is left of the current run; kept in the state's extra space, which every coroutine made
/// from the state inherits.
struct Budget {
  std::int64_t left = 0;
  base::SteadyInstant deadline;
};

/// The memory the state holds. The limit binds only while a file's or a formula's code runs:
/// outside a protected call an allocation that failed would end the process.
struct Memory {
  std::size_t used = 0;
  bool limited = false;
};

Budget& budgetOf(lua_State* lua) { return **static_cast<Budget**>(lua_getextraspace(lua)); }

void* allocate(void* memoryPointer, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& memory = *static_cast<Memory*>(memoryPointer);
  const std::size_t held = block != nullptr ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc): Lua's blocks are malloc's
    memory.used -= held;
    return nullptr;
  }
  if (memory.limited && newSize > held && memory.used - held + newSize > kMemoryLimit)
    return nullptr;
  void* grown = std::realloc(block, newSize);  // NOLINT(cppcoreguidelines-no-malloc)
  if (grown != nullptr) memory.used = memory.used - held + newSize;
  return grown;
}

void countInstructions(lua_State* lua, lua_Debug* /*where*/) {
  Budget& budget = budgetOf(lua);
  budget.left -= lua_gethookcount(lua);
  const bool outOfTime = base::steadyNow() >= budget.deadline;
  if (budget.left > 0 && !outOfTime) return;
  // From now on every instruction fails, so code that catches the error with pcall cannot go on.
  lua_sethook(lua, countInstructions, LUA_MASKCOUNT, 1);
  if (outOfTime) {
    luaL_error(lua, "stopped after %d ms: a loop without end?",
               static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(kTimeLimit).count()));
  }
  luaL_error(lua, "stopped after %d instructions: a loop without end?",
             static_cast<int>(kInstructionLimit));
}

/// The message handler of every protected call: turns any error object into text, running its
/// __tostring while the call is still protected. An error in there makes Lua's own "error in
/// error handling".
int describeError(lua_State* lua) {
  if (lua_type(lua, 1) != LUA_TSTRING) luaL_tolstring(lua, 1, nullptr);
  return 1;
}

bool isCallable(lua_State* lua, int index) {
  if (lua_isfunction(lua, index)) return true;
  if (luaL_getmetafield(lua, index, "__call") == LUA_TNIL) return false;
  lua_pop(lua, 1);
  return true;
}

/// Stops the collector while a result is read, so that no finalizer runs Lua code that could
/// change the tables under the walk. A collector that the formula stopped itself stays stopped.
class CollectorPause {
 public:
  explicit CollectorPause(lua_State* lua) : lua_(lua), wasRunning_(lua_gc(lua, LUA_GCISRUNNING)) {
    lua_gc(lua_, LUA_GCSTOP);
  }
  ~CollectorPause() {
    if (wasRunning_ != 0) lua_gc(lua_, LUA_GCRESTART);
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  lua_State* lua_;
  int wasRunning_;
};

/// Turns what a formula returned into a Value. It runs outside the formula's protected call,
/// where a Lua error would end the process, so it uses only the raw calls that raise none: no
/// metamethod runs, nothing is allocated in Lua, and the stack is grown before every table.
/// A result that holds itself, is nested too deeply or is too large throws std::runtime_error.
class ResultReader {
 public:
  explicit ResultReader(lua_State* lua) : lua_(lua), pause_(lua) {}

  Value read(int index) {
    if (++values_ > kMostResultValues) tooLarge();
    switch (lua_type(lua_, index)) {
      case LUA_TNIL:
        return Value();
      case LUA_TBOOLEAN:
        return Value(lua_toboolean(lua_, index) != 0);
      case LUA_TNUMBER:
        if (lua_isinteger(lua_, index))
          return Value(static_cast<std::int64_t>(lua_tointeger(lua_, index)));
        return Value(static_cast<double>(lua_tonumber(lua_, index)));
      case LUA_TSTRING:
        return Value(text(index));
      case LUA_TTABLE:
        return table(index);
      default:
        return Value(std::string(luaL_typename(lua_, index)));
    }
  }

 private:
  [[noreturn]] static void tooLarge() {
    throw std::runtime_error(
        fmt::format("a formula's result is too large: it may hold {} values and {} bytes of text",
                    kMostResultValues, kMostResultText));
  }

  std::string text(int index) {
    std::size_t length = 0;
    const char* bytes = lua_tolstring(lua_, index, &length);
    if (length > kMostResultText - text_) tooLarge();
    text_ += length;
    return std::string(bytes, length);
  }

  /// A key that is neither text nor an integer, as Lua's tostring would write it.
  std::string keyText(int index) {
    switch (lua_type(lua_, index)) {
      case LUA_TNUMBER:
        return fmt::format("{:.14g}", static_cast<double>(lua_tonumber(lua_, index)));
      case LUA_TBOOLEAN:
        return lua_toboolean(lua_, index) != 0 ? "true" : "false";
      default:
        return fmt::format("{}: {}", luaL_typename(lua_, index), lua_topointer(lua_, index));
    }
  }

  /// A table with the keys 1..n and no others is a list; any other is a record, keys sorted.
  Value table(int index) {
    index = lua_absindex(lua_, index);
    const void* self = lua_topointer(lua_, index);
    if (std::ranges::find(path_, self) != path_.end())
      throw std::runtime_error("a formula's result holds itself");
    if (path_.size() >= kDeepestResult || lua_checkstack(lua_, 3) == 0)
      throw std::runtime_error("a formula's result is nested too deeply");
    path_.push_back(self);
    std::vector<std::pair<std::string, Value>> fields;
    std::vector<std::pair<lua_Integer, Value>> items;
    lua_pushnil(lua_);
    while (lua_next(lua_, index) != 0) {
      if (lua_type(lua_, -2) == LUA_TNUMBER && lua_isinteger(lua_, -2)) {
        items.emplace_back(lua_tointeger(lua_, -2), read(-1));
      } else {
        std::string key = lua_type(lua_, -2) == LUA_TSTRING ? text(-2) : keyText(-2);
        fields.emplace_back(std::move(key), read(-1));
      }
      lua_pop(lua_, 1);
    }
    path_.pop_back();
    std::ranges::sort(items, {}, &std::pair<lua_Integer, Value>::first);
    const bool sequence =
        fields.empty() &&
        std::ranges::equal(
            items | std::views::keys,
            std::views::iota(lua_Integer{1}, static_cast<lua_Integer>(items.size()) + 1));
    if (sequence && !items.empty()) {
      List list;
      for (auto& [key, item] : items) list.push_back(std::move(item));
      return list;
    }
    for (auto& [key, item] : items) fields.emplace_back(std::to_string(key), std::move(item));
    std::ranges::sort(fields, {}, &std::pair<std::string, Value>::first);
    Record record;
    for (auto& [key, item] : fields) record.set(key, std::move(item));
    return record;
  }

  lua_State* lua_;
  CollectorPause pause_;
  std::vector<const void*> path_;  // the tables being read, outermost first
  std::size_t values_ = 0;
  std::size_t text_ = 0;
};

/// "value" first, null when absent; the other keys sorted.
Record resultRecord(lua_State* lua, int index) {
  Value converted = ResultReader(lua).read(index);
  if (lua_type(lua, index) != LUA_TTABLE) return Record{{"value", std::move(converted)}};
  Record result{{"value", nullptr}};
  if (converted.getIf<Record>() != nullptr) {
    Record& fields = converted.asRecord();
    if (Value* main = fields.find("value")) result.set("value", std::move(*main));
    for (auto& [key, item] : fields)
      if (key != "value") result.append(key, std::move(item));
  } else {
    result.set("value", std::move(converted));
  }
  return result;
}

void pushBars(lua_State* lua, std::span<const Bar> bars) {
  lua_createtable(lua, static_cast<int>(bars.size()), 0);
  lua_Integer position = 1;
  for (const Bar& bar : bars) {
    lua_createtable(lua, 0, 5);
    for (const auto& [name, figure] :
         {std::pair{"timestamp", bar.timestamp}, std::pair{"open", bar.open},
          std::pair{"high", bar.high}, std::pair{"low", bar.low}, std::pair{"close", bar.close}}) {
      lua_pushnumber(lua, figure);
      lua_setfield(lua, -2, name);
    }
    lua_rawseti(lua, -2, position++);
  }
}

/// The text of the error a protected call left on the top of the stack, cut short.
std::string errorMessage(lua_State* lua) {
  std::size_t length = 0;
  const char* bytes = lua_type(lua, -1) == LUA_TSTRING ? lua_tolstring(lua, -1, &length) : nullptr;
  if (bytes == nullptr) return "error";
  const std::string_view message(bytes, length);
  const std::string_view kept = firstCodePoints(message, kLongestMessage);
  return kept.size() == message.size() ? std::string(message) : std::string(kept) + "…";
}

}  // namespace

// One Lua state for every file a loader runs; each file's chunk gets its own environment.
struct LuaRuntime {
  Memory memory;
  Budget budget;
  lua_State* lua;

  LuaRuntime() : lua(luaL_newstate()) {
    if (lua == nullptr) throw std::runtime_error("Lua could not start");
    // What the state holds so far was allocated by Lua's own allocator, which is malloc's too.
    memory.used = static_cast<std::size_t>(lua_gc(lua, LUA_GCCOUNT)) * 1024 +
                  static_cast<std::size_t>(lua_gc(lua, LUA_GCCOUNTB));
    lua_setallocf(lua, allocate, &memory);
    *static_cast<Budget**>(lua_getextraspace(lua)) = &budget;
    luaL_openlibs(lua);
    if (luaL_dostring(lua, kGuardedLibrary) != LUA_OK)
      throw std::runtime_error(lua_tostring(lua, -1));
  }
  ~LuaRuntime() {
    // Finalizers run here too, and are held to the same bounds.
    arm();
    lua_close(lua);
  }
  LuaRuntime(const LuaRuntime&) = delete;
  LuaRuntime& operator=(const LuaRuntime&) = delete;

  /// Gives the next run on the main thread its full allowance.
  void arm() {
    budget.left = kInstructionLimit;
    budget.deadline = base::steadyNow() + kTimeLimit;
    lua_sethook(lua, countInstructions, LUA_MASKCOUNT, kCountEvery);
  }

  /// Calls the function below the `arguments` on the top of the stack in protected mode, under
  /// the limits. Leaves its one result on the stack, or throws the error's message with the
  /// stack as it was below the function.
  void call(int arguments) {
    const int function = lua_gettop(lua) - arguments;
    lua_pushcfunction(lua, describeError);
    lua_insert(lua, function);
    // Lua's string buffers fail without collecting first, so what an earlier run left is
    // collected before it could take room that this run needs.
    if (memory.used > kMemoryLimit / 2) lua_gc(lua, LUA_GCCOLLECT);
    arm();
    memory.limited = true;
    const int status = lua_pcall(lua, arguments, 1, function);
    memory.limited = false;
    if (status != LUA_OK) {
      std::string message = errorMessage(lua);
      lua_settop(lua, function - 1);
      throw std::runtime_error(std::move(message));
    }
    lua_remove(lua, function);
  }

  /// Runs a formula file's top-level code in an environment of its own, which falls back on the
  /// globals, and leaves that environment on the stack. Throws what kept the file from running.
  void runFile(const Path& file) {
    const std::string source = readFile(file, kLargestTraderFile);
    const std::string chunkName = "@" + file.string();
    memory.limited = true;
    // Text chunks only: a precompiled chunk could break the interpreter.
    const int status = luaL_loadbufferx(lua, source.data(), source.size(), chunkName.c_str(), "t");
    memory.limited = false;
    if (status != LUA_OK) {
      std::string message = errorMessage(lua);
      lua_pop(lua, 1);
      throw std::runtime_error(std::move(message));
    }
    lua_newtable(lua);
    lua_newtable(lua);
    lua_pushglobaltable(lua);
    lua_setfield(lua, -2, "__index");
    lua_setmetatable(lua, -2);
    lua_pushvalue(lua, -1);
    if (lua_setupvalue(lua, -3, 1) == nullptr) lua_pop(lua, 1);
    lua_insert(lua, -2);  // the environment below the chunk
    call(0);
    lua_pop(lua, 1);
  }
};

namespace {

/// The names of a file's environment that do not begin with "_", sorted by byte.
std::vector<std::string> publicNames(lua_State* lua, int environment) {
  std::vector<std::string> names;
  lua_pushnil(lua);
  while (lua_next(lua, environment) != 0) {
    if (lua_type(lua, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* name = lua_tolstring(lua, -2, &length);
      if (length == 0 || name[0] != '_') names.emplace_back(name, length);
    }
    lua_pop(lua, 1);
  }
  std::ranges::sort(names);
  return names;
}

/// A Lua callable kept alive in the registry of its state for as long as the formula lives.
struct LuaFormula {
  std::shared_ptr<LuaRuntime> runtime;
  int reference;

  LuaFormula(std::shared_ptr<LuaRuntime> state, int ref)
      : runtime(std::move(state)), reference(ref) {}
  LuaFormula(const LuaFormula&) = delete;
  LuaFormula& operator=(const LuaFormula&) = delete;
  ~LuaFormula() { luaL_unref(runtime->lua, LUA_REGISTRYINDEX, reference); }

  Record operator()(std::span<const Bar> bars) const {
    lua_State* lua = runtime->lua;
    const int top = lua_gettop(lua);
    lua_rawgeti(lua, LUA_REGISTRYINDEX, reference);
    runtime->arm();  // finalizers may run while the bars are made
    pushBars(lua, bars);
    runtime->call(1);
    try {
      Record result = resultRecord(lua, -1);
      lua_settop(lua, top);
      return result;
    } catch (...) {
      lua_settop(lua, top);
      throw;
    }
  }
};

}  // namespace

FormulaLivePatcher::FormulaLivePatcher(std::optional<Path> directory)
    : formulasDir(directory ? std::move(*directory) : defaultDirectory()),
      runtime_(std::make_shared<LuaRuntime>()) {}

FormulaLivePatcher::~FormulaLivePatcher() = default;

Path FormulaLivePatcher::defaultDirectory() { return homeDirectory() / ".tessaline" / "formulas"; }

int FormulaLivePatcher::scanAndRegister(FormulaRegistry& registry) {
  std::filesystem::create_directories(formulasDir);
  std::vector<Path> files;
  for (const auto& entry : std::filesystem::directory_iterator(formulasDir))
    if (entry.path().extension() == ".lua") files.push_back(entry.path());
  std::ranges::sort(files);

  skippedFiles_.clear();
  lua_State* lua = runtime_->lua;
  int registered = 0;
  for (const Path& file : files) {
    const std::string fileName = file.filename().string();
    if (fileName.starts_with('_')) continue;
    const int top = lua_gettop(lua);
    try {
      runtime_->runFile(file);
    } catch (const std::exception& failure) {
      lua_settop(lua, top);
      skippedFiles_.emplace_back(fileName, failure.what());
      continue;
    }
    const std::string stem = file.stem().string();
    loadedModules_.insert("tessaline_custom_" + stem);
    for (const std::string& name : publicNames(lua, top + 1)) {
      lua_pushlstring(lua, name.data(), name.size());
      lua_rawget(lua, top + 1);
      if (!isCallable(lua, -1)) {
        lua_pop(lua, 1);
        continue;
      }
      auto formula = std::make_shared<LuaFormula>(runtime_, luaL_ref(lua, LUA_REGISTRYINDEX));
      registry.add(toUpper(stem) + "." + toUpper(name),
                   [formula](std::span<const Bar> bars) { return (*formula)(bars); });
      ++registered;
    }
    lua_settop(lua, top);
  }
  return registered;
}

int FormulaLivePatcher::unregisterNonPreset(FormulaRegistry& registry) {
  int removed = 0;
  for (const std::string& name : registry.list())
    if (!isPresetName(name) && registry.remove(name)) ++removed;
  return removed;
}

int FormulaLivePatcher::reloadCustomFormulas(FormulaRegistry& registry) {
  unregisterNonPreset(registry);
  loadedModules_.clear();
  runtime_ = std::make_shared<LuaRuntime>();
  const Path chosen = std::exchange(formulasDir, defaultDirectory());
  int registered = 0;
  try {
    registered = scanAndRegister(registry);
  } catch (...) {
    formulasDir = chosen;
    throw;
  }
  formulasDir = chosen;
  return registered;
}

std::vector<std::string> FormulaLivePatcher::listCustomFormulas(const FormulaRegistry& registry) {
  std::vector<std::string> names;
  for (const std::string& name : registry.list())
    if (!isPresetName(name)) names.push_back(name);
  return names;
}

}  // namespace tessaline::formulas
