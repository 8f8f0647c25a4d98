#include "tessaline/console/inputrc.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

void keepSettingsFileRegular() {
  // The editor's own order: a named file alone; without one, the owner's and then the system's.
  std::vector<Path> files;
  if (const auto named = environmentValue("INPUTRC"); named && !named->empty()) {
    files.push_back(expandHome(*named));
  } else {
    try {
      files.push_back(homeDirectory() / ".inputrc");
    } catch (const std::system_error&) {
      // Without a home there is only the system's.
    }
    files.emplace_back("/etc/inputrc");
  }
  for (const Path& file : files) {
    struct stat status{};
    // One that cannot be looked at cannot be opened either, and the editor goes on to the next.
    if (::stat(file.c_str(), &status) != 0) continue;
    if (S_ISREG(status.st_mode)) return;
    log::warning("The line editor's settings are not read: \"{}\" is not a regular file",
                 file.string());
    // The editor reads the file that the variable names; this one holds nothing.
    ::setenv("INPUTRC", "/dev/null", 1);
    return;
  }
}

}  // namespace tessaline::console
