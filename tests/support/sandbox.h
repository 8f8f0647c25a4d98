// Keeps tests away from the real home directory and the real environment.
#pragma once

#include <optional>
#include <string>

#include "base/files.h"
#include "support/prelude.h"

namespace support {

/// A new empty directory, removed with all its content at the end.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const Path& path() const { return path_; }
  Path operator/(const Path& name) const { return path_ / name; }
  /// Writes a file below the directory, making its parents; returns its path.
  Path write(const Path& name, std::string_view content) const;

 private:
  Path path_;
};

/// Sets or unsets an environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// A recorded response below $TESSALINE_SAMPLES. Without it there is nothing, and the test skips.
std::optional<Path> samplePath(const Path& name);

/// A file of this repository, by its path from the root.
Path sourcePath(const Path& name);

}  // namespace support
