// The terminfo look-up, apart: <term.h> defines macros named like ordinary words, so it comes
// last.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/files.h"
#include "tessaline/console/terminal.h"
// clang-format off
#include <term.h>
// clang-format on

namespace tessaline::console {

namespace {

// Runs `look` on the terminfo entry that TERM names; `otherwise` without one.
template <class Look, class Result>
Result fromTerminfo(Look look, Result otherwise) {
  const auto term = environmentValue("TERM");
  if (!term || term->empty() || *term == "dumb") return otherwise;
  int status = 0;
  if (::setupterm(term->c_str(), STDOUT_FILENO, &status) != 0) return otherwise;  // not OK
  const Result result = look();
  ::del_curterm(cur_term);
  return result;
}

}  // namespace

bool cursorAddressable() {
  return fromTerminfo(
      [] {
        // tigetstr() gives (char*) -1 for a name that is no string ability, and null for one
        // the entry lacks.
        const auto has = [](const char* name) {
          const char* ability = ::tigetstr(name);
          return ability != nullptr && reinterpret_cast<std::intptr_t>(ability) != -1;
        };
        return has("cup") && has("csr");
      },
      false);
}

int terminalColors() {
  // tigetnum() gives -1 for an ability the entry lacks, -2 for a name that is none.
  return fromTerminfo([] { return std::max(::tigetnum("colors"), 0); }, 0);
}

}  // namespace tessaline::console
