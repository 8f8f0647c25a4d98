// Files, paths and the environment. Failures are std::system_error and name the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using Path = std::filesystem::path;

/// Nothing when the variable is not set; an empty one is set.
std::optional<std::string> environmentValue(const char* name);
/// The variable, or `fallback` when it is unset or empty.
std::string environmentOr(const char* name, std::string_view fallback);

/// $HOME, or the account's home directory without it.
Path homeDirectory();
/// Replaces a leading "~" or "~/" by the home directory.
Path expandHome(std::string_view path);

/// The whole content of the file. One that holds more than `most` bytes (a device such as
/// /dev/zero included) is refused with EFBIG after reading `most` + 1 bytes, so what it claims
/// to hold never matters. Opening never waits: a pipe without a writer reads as empty, and a pipe
/// whose writer has not finished within a fifth of a second is refused with EAGAIN.
std::string readFile(const Path& path, std::size_t most = SIZE_MAX);
/// readFile for a file that must hold UTF-8 text: one that does not is refused with EILSEQ,
/// naming the line and column of the first byte that does not read.
std::string readTextFile(const Path& path, std::size_t most = SIZE_MAX);

/// Who may read a new file.
enum class Access { byUmask, ownerOnly };

/// Writes a temporary file beside `path`, syncs it and renames it, so that `path` holds the old
/// content or the new one whatever happens. The directory must exist.
void writeFileAtomically(const Path& path, std::string_view content,
                         Access access = Access::byUmask);

/// Creates the directory and its missing parents, each for the owner only.
void createPrivateDirectories(const Path& path);

/// Owns a file descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { close(); }

  /// open(2) with O_CLOEXEC added.
  static FileDescriptor open(const Path& path, int flags, unsigned mode = 0666);

  explicit operator bool() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }
  /// Gives the descriptor up without closing it.
  int release();
  void close();

  /// Blocks until every byte is written.
  void writeAll(std::string_view bytes) const;

 private:
  int descriptor_ = -1;
};

}  // namespace base
