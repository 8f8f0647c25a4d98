// The terminfo look-up, apart: <term.h> defines macros named like ordinary words, so it comes
// last.
#include <unistd.h>

#include <cstdint>

#include "base/files.h"
#include "tessaline/console/terminal.h"
// clang-format off
#include <term.h>
// clang-format on

namespace tessaline::console {

bool cursorAddressable() {
  const auto term = environmentValue("TERM");
  if (!term || term->empty() || *term == "dumb") return false;
  int status = 0;
  if (::setupterm(term->c_str(), STDOUT_FILENO, &status) != 0) return false;  // not OK
  // tigetstr() gives (char*) -1 for a name that is no string ability, and null for one the
  // entry lacks.
  const auto has = [](const char* name) {
    const char* ability = ::tigetstr(name);
    return ability != nullptr && reinterpret_cast<std::intptr_t>(ability) != -1;
  };
  const bool able = has("cup") && has("csr");
  ::del_curterm(cur_term);
  return able;
}

}  // namespace tessaline::console
