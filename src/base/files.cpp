/*
 * Reads and writes whole files through descriptors that close themselves, and looks up the
 * environment and the home directory. readTextFile lets readFile do the reading and its size
 * check, then checks the encoding of what came back. writeFileAtomically works on a temporary
 * file, and its order of write, sync, close and rename is what keeps the target whole.
 * FileDescriptor holds -1 when it owns nothing; release, close and the move operations rely on
 * that mark so that a descriptor is closed once.
 */
#include "base/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/text.h"

namespace base {

namespace {

std::string quoted(const Path& path) { return "\"" + path.string() + "\""; }

// Picks the largest unit that divides the count exactly, so no rounding can mislead: 2097152 gives
// "2 MiB", 2048 gives "2 KiB" and 1536 stays "1536 bytes". Zero divides by everything and is
// therefore kept out of the first two cases.
std::string byteCount(std::size_t bytes) {
  constexpr std::size_t kMebibyte = std::size_t{1} << 20;
  constexpr std::size_t kKibibyte = std::size_t{1} << 10;
  if (bytes != 0 && bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  if (bytes != 0 && bytes % kKibibyte == 0) return std::to_string(bytes / kKibibyte) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Makes a rename inside the directory survive a crash. Some file systems refuse to sync a
// directory; the rename has happened all the same, so that is no failure.
void syncDirectory(const Path& directory) {
  // A bare file name has an empty parent path, which stands for the current directory.
  const int descriptor =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  ::fsync(descriptor);
  ::close(descriptor);
}

}  // namespace

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later change of the environment may overwrite what getenv points to.
  return std::string(value);
}

std::string environmentOr(const char* name, std::string_view fallback) {
  auto value = environmentValue(name);
  return value && !value->empty() ? std::move(*value) : std::string(fallback);
}

Path homeDirectory() {
  if (auto home = environmentValue("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    // The string lies in `buffer`, so the Path must be built from it before the function returns.
    return found->pw_dir;
  }
  throw std::system_error(ENOENT, std::generic_category(),
                          "Finding the home directory: HOME is unset and the account has none");
}

Path expandHome(std::string_view path) {
  if (path == "~") return homeDirectory();
  // The slash is cut off along with the tilde, since appending an absolute path would replace the
  // home directory. "~name" is not expanded and comes back as it is.
  if (path.starts_with("~/")) return homeDirectory() / Path(path.substr(2));
  return Path(path);
}

std::string readFile(const Path& path, std::size_t most) {
  const FileDescriptor file = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
  // A pipe is waited for a fifth of a second in all, in real time whoever runs the clock: a
  // writer that trickles cannot hold the caller longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::string content;
  char buffer[65536];
  while (true) {
    const std::size_t room = most - content.size();
    // Near the limit one byte more than allowed is asked for, which tells a full file from one
    // that is too long. With `most` 10 and 10 bytes held, room is 0 and 1 byte is wanted: getting
    // none means the file fits, getting one means EFBIG. The addition cannot overflow, as room is
    // below the buffer size there.
    const std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
    const ssize_t count = ::read(file.get(), buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) throwErrno("Reading " + quoted(path));
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{.fd = file.get(), .events = POLLIN, .revents = 0};
      // poll gives 0 when the time runs out. When a signal interrupts it, it gives -1, and the
      // loop reads again with the remaining time worked out afresh.
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        throw std::system_error(EAGAIN, std::generic_category(),
                                "Reading " + quoted(path) + ": its writer is too slow");
      }
      continue;
    }
    if (count == 0) return content;
    if (static_cast<std::size_t>(count) > most - content.size()) {
      throw std::system_error(EFBIG, std::generic_category(),
                              "Reading " + quoted(path) + ": it holds more than " +
                                  byteCount(most) + ", the most that is read");
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string readTextFile(const Path& path, std::size_t most) {
  auto content = readFile(path, most);
  const auto valid = validUtf8Length(content);
  // `valid` counts the good bytes at the start, so it is also the index of the first bad one; the
  // check keeps content[valid] in range.
  if (valid < content.size()) {
    const auto place = placeOf(content, valid);
    throw std::system_error(EILSEQ, std::generic_category(),
                            fmt::format("Reading {}: line {}, column {} is not UTF-8 text (the "
                                        "byte 0x{:02X})",
                                        quoted(path), place.line, place.column,
                                        static_cast<unsigned char>(content[valid])));
  }
  return content;
}

void writeFileAtomically(const Path& path, std::string_view content, Access access) {
  const Path directory = path.parent_path();
  // The random part keeps two writers of one file, even in two processes, off each other's
  // temporary; O_EXCL makes sure that nothing already there is followed or reused.
  const Path temporary = Path(path).concat(".tmp-" + toHex(randomBytes(6)));
  // The umask still takes bits away from either mode.
  const unsigned mode = access == Access::ownerOnly ? 0600 : 0666;
  try {
    FileDescriptor file =
        FileDescriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    try {
      file.writeAll(content);
    } catch (const std::system_error& failure) {
      // writeAll knows no path, so the error is raised again with the same code and the file's
      // name.
      throw std::system_error(failure.code(), "Writing " + quoted(temporary));
    }
    // Syncing must come before the rename; otherwise a crash could leave the new name on a file
    // whose content never reached the disk.
    if (::fsync(file.get()) != 0) throwErrno("Syncing " + quoted(temporary));
    // Closed by hand because a late write error may show up only here, which the destructor would
    // swallow. release() keeps the destructor from closing the same number again.
    if (::close(file.release()) != 0) throwErrno("Closing " + quoted(temporary));
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      throwErrno("Renaming " + quoted(temporary) + " to " + quoted(path));
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncDirectory(directory);
}

void createPrivateDirectories(const Path& path) {
  Path built;
  // Walks down from the top: "/a/b" is looked at as "/", "/a" and "/a/b". Directories that exist
  // keep their mode.
  for (const Path& part : path) {
    built /= part;
    struct stat status{};
    if (::stat(built.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) {
        throw std::system_error(ENOTDIR, std::generic_category(),
                                "Creating the directory " + quoted(built));
      }
      continue;
    }
    // EEXIST is accepted because another process may have created the directory since the stat
    // above.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      throwErrno("Creating the directory " + quoted(built));
    }
  }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, moving an object onto itself would close its descriptor.
  if (this != &other) {
    close();
    descriptor_ = other.release();
  }
  return *this;
}

FileDescriptor FileDescriptor::open(const Path& path, int flags, unsigned mode) {
  while (true) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (descriptor >= 0) return FileDescriptor(descriptor);
    // A signal may interrupt an open that waits, so EINTR tries again; other errors are thrown
    // with the path.
    if (errno != EINTR) throwErrno("Opening " + quoted(path));
  }
}

int FileDescriptor::release() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  return descriptor;
}

void FileDescriptor::close() {
  // Linux frees the descriptor even when close() fails, so it is never retried.
  if (descriptor_ >= 0) ::close(release());
}

void FileDescriptor::writeAll(std::string_view bytes) const {
  // write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the last
  // 6.
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throwErrno("Writing to a file");
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace base
