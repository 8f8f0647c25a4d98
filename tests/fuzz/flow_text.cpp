// Flow files of any shape: the loader either loads them or refuses them with one of its own
// errors, and a refused file creates nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quentra/whenso.h"
#include "quentra/whenso_dsl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quentra::WhensoRuntime runtime;
  quentra::RuntimeFlows flows(runtime);
  try {
    const auto loaded = quentra::WhensoDSLLoader(flows).load(text, true);
    for (const auto id : loaded.allIds) {
      if (!runtime.lookup(id)) __builtin_trap();
      (void)runtime.symbolsOf(id);
    }
    runtime.onTick();
    runtime.onQuote("SPY");
    (void)runtime.report();
  } catch (const quentra::DSLValidationError&) {
    if (!runtime.report().all.empty()) __builtin_trap();
  } catch (const quentra::FlowEscapeError&) {
  } catch (const quentra::FlowOrderError&) {
  }
  return 0;
}
