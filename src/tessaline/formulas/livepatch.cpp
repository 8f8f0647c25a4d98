#include "tessaline/formulas/livepatch.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ranges>
#include <stdexcept>

#include "base/text.h"
#include "tessaline/formulas/indicators.h"

namespace tessaline::formulas {

namespace {

constexpr int kDeepestResult = 32;

// A file's top-level code, and each call of one of its formulas, may run this many Lua
// instructions; a loop without end then fails like any other error instead of hanging the
// console. A formula over 500 bars needs a small fraction of it.
constexpr std::int64_t kInstructionLimit = 10'000'000;
constexpr int kCountEvery = 1000;

/// What is left of the current run's instructions; kept in the state's extra space, which every
/// coroutine made from the state inherits.
struct Budget {
  std::int64_t left = 0;
};

Budget& budgetOf(lua_State* lua) { return **static_cast<Budget**>(lua_getextraspace(lua)); }

void countInstructions(lua_State* lua, lua_Debug* /*where*/) {
  Budget& budget = budgetOf(lua);
  budget.left -= lua_gethookcount(lua);
  if (budget.left > 0) return;
  // From now on every instruction fails, so code that catches the error with pcall cannot go on.
  lua_sethook(lua, countInstructions, LUA_MASKCOUNT, 1);
  luaL_error(lua, "stopped after %d instructions: a loop without end?",
             static_cast<int>(kInstructionLimit));
}

/// Gives the next run on the main thread its full allowance.
void armBudget(lua_State* lua) {
  budgetOf(lua).left = kInstructionLimit;
  lua_sethook(lua, countInstructions, LUA_MASKCOUNT, kCountEvery);
}

bool isCallable(lua_State* lua, int index) {
  if (lua_isfunction(lua, index)) return true;
  if (luaL_getmetafield(lua, index, "__call") == LUA_TNIL) return false;
  lua_pop(lua, 1);
  return true;
}

Value fromLua(lua_State* lua, int index, int depth);

/// A key that is neither text nor an integer, written without running any of its metamethods:
/// this runs outside the formula's protected call, where a Lua error would end the process.
std::string keyText(lua_State* lua, int index) {
  index = lua_absindex(lua, index);
  switch (lua_type(lua, index)) {
    case LUA_TNUMBER: {
      lua_pushvalue(lua, index);  // converting the copy leaves lua_next's key alone
      std::string text = lua_tostring(lua, -1);
      lua_pop(lua, 1);
      return text;
    }
    case LUA_TBOOLEAN:
      return lua_toboolean(lua, index) != 0 ? "true" : "false";
    default: {
      std::string text =
          lua_pushfstring(lua, "%s: %p", luaL_typename(lua, index), lua_topointer(lua, index));
      lua_pop(lua, 1);
      return text;
    }
  }
}

/// A table with the keys 1..n and no others is a list; any other table is a record, keys sorted.
Value tableFromLua(lua_State* lua, int index, int depth) {
  if (depth > kDeepestResult) throw std::runtime_error("a formula's result is nested too deeply");
  index = lua_absindex(lua, index);
  std::vector<std::pair<std::string, Value>> fields;
  std::vector<std::pair<lua_Integer, Value>> items;
  lua_pushnil(lua);
  while (lua_next(lua, index) != 0) {
    if (lua_type(lua, -2) == LUA_TNUMBER && lua_isinteger(lua, -2)) {
      items.emplace_back(lua_tointeger(lua, -2), fromLua(lua, -1, depth + 1));
    } else if (lua_type(lua, -2) == LUA_TSTRING) {
      fields.emplace_back(lua_tostring(lua, -2), fromLua(lua, -1, depth + 1));
    } else {
      fields.emplace_back(keyText(lua, -2), fromLua(lua, -1, depth + 1));
    }
    lua_pop(lua, 1);
  }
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

Value fromLua(lua_State* lua, int index, int depth) {
  switch (lua_type(lua, index)) {
    case LUA_TNIL:
      return Value();
    case LUA_TBOOLEAN:
      return Value(lua_toboolean(lua, index) != 0);
    case LUA_TNUMBER:
      if (lua_isinteger(lua, index))
        return Value(static_cast<std::int64_t>(lua_tointeger(lua, index)));
      return Value(static_cast<double>(lua_tonumber(lua, index)));
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(lua, index, &length);
      return Value(std::string(text, length));
    }
    case LUA_TTABLE:
      return tableFromLua(lua, index, depth);
    default:
      return Value(std::string(luaL_typename(lua, index)));
  }
}

/// "value" first, null when absent; the other keys sorted.
Record resultRecord(lua_State* lua, int index) {
  if (lua_type(lua, index) != LUA_TTABLE) return Record{{"value", fromLua(lua, index, 0)}};
  Value converted = tableFromLua(lua, index, 0);
  Record result{{"value", nullptr}};
  if (const Record* fields = converted.getIf<Record>()) {
    if (const Value* main = fields->find("value")) result.set("value", *main);
    for (const auto& [key, item] : *fields)
      if (key != "value") result.append(key, item);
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

}  // namespace

// One Lua state for every file a loader runs; each file's chunk gets its own environment.
struct FormulaLivePatcher::Runtime {
  lua_State* lua;
  Budget budget;

  Runtime() : lua(luaL_newstate()) {
    if (lua == nullptr) throw std::runtime_error("Lua could not start");
    *static_cast<Budget**>(lua_getextraspace(lua)) = &budget;
    luaL_openlibs(lua);
  }
  ~Runtime() { lua_close(lua); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
};

namespace {

/// A Lua callable kept alive in the registry of its state for as long as the formula lives.
struct LuaFormula {
  std::shared_ptr<void> keepAlive;
  lua_State* lua;
  int reference;

  LuaFormula(std::shared_ptr<void> state, lua_State* interpreter, int ref)
      : keepAlive(std::move(state)), lua(interpreter), reference(ref) {}
  LuaFormula(const LuaFormula&) = delete;
  LuaFormula& operator=(const LuaFormula&) = delete;
  ~LuaFormula() { luaL_unref(lua, LUA_REGISTRYINDEX, reference); }

  Record operator()(std::span<const Bar> bars) const {
    const int top = lua_gettop(lua);
    lua_rawgeti(lua, LUA_REGISTRYINDEX, reference);
    pushBars(lua, bars);
    armBudget(lua);
    if (lua_pcall(lua, 1, 1, 0) != LUA_OK) {
      std::string message = lua_tostring(lua, -1) != nullptr ? lua_tostring(lua, -1) : "error";
      lua_settop(lua, top);
      throw std::runtime_error(message);
    }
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
      runtime_(std::make_shared<Runtime>()) {}

FormulaLivePatcher::~FormulaLivePatcher() = default;

Path FormulaLivePatcher::defaultDirectory() { return homeDirectory() / ".tessaline" / "formulas"; }

int FormulaLivePatcher::scanAndRegister(FormulaRegistry& registry) {
  std::filesystem::create_directories(formulasDir);
  std::vector<Path> files;
  for (const auto& entry : std::filesystem::directory_iterator(formulasDir))
    if (entry.path().extension() == ".lua") files.push_back(entry.path());
  std::ranges::sort(files);

  lua_State* lua = runtime_->lua;
  int registered = 0;
  for (const Path& file : files) {
    const std::string fileName = file.filename().string();
    if (fileName.starts_with('_')) continue;
    const std::string stem = file.stem().string();
    const int top = lua_gettop(lua);
    // Text chunks only: a precompiled chunk could break the interpreter.
    if (luaL_loadfilex(lua, file.c_str(), "t") != LUA_OK) {
      lua_settop(lua, top);
      continue;
    }
    lua_newtable(lua);  // the file's own environment, falling back on the globals
    lua_newtable(lua);
    lua_pushglobaltable(lua);
    lua_setfield(lua, -2, "__index");
    lua_setmetatable(lua, -2);
    lua_pushvalue(lua, -1);
    const int environment = lua_gettop(lua) - 1;
    if (lua_setupvalue(lua, -3, 1) == nullptr) lua_pop(lua, 1);
    lua_pushvalue(lua, -2);
    armBudget(lua);
    if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
      lua_settop(lua, top);
      continue;
    }
    loadedModules_.insert("tessaline_custom_" + stem);

    std::vector<std::string> names;
    lua_pushnil(lua);
    while (lua_next(lua, environment) != 0) {
      if (lua_type(lua, -2) == LUA_TSTRING) names.emplace_back(lua_tostring(lua, -2));
      lua_pop(lua, 1);
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
      if (name.starts_with('_')) continue;
      lua_getfield(lua, environment, name.c_str());
      if (!isCallable(lua, -1)) {
        lua_pop(lua, 1);
        continue;
      }
      const int reference = luaL_ref(lua, LUA_REGISTRYINDEX);
      auto formula = std::make_shared<LuaFormula>(runtime_, lua, reference);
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
  runtime_ = std::make_shared<Runtime>();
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
