#include "support/sandbox.h"

#include <stdlib.h>

#include <system_error>

#include "base/error.h"

namespace support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throwErrno("Creating a temporary directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Path TempDir::write(const Path& name, std::string_view content) const {
  const Path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  writeFileAtomically(file, content);
  return file;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(environmentValue(name_.c_str())) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::optional<Path> samplePath(const Path& name) {
  const auto samples = environmentValue("TESSALINE_SAMPLES");
  if (!samples || samples->empty()) return std::nullopt;
  return Path(*samples) / name;
}

Path sourcePath(const Path& name) { return Path(TESSALINE_SOURCE_DIR) / name; }

}  // namespace support
