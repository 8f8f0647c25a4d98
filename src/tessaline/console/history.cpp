#include "tessaline/console/history.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/async.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/worker.h"

namespace tessaline::console {

namespace {

// A lock is tried this often, a pause apart, before the work is put off: a console stopped by
// Ctrl-Z in the middle of a cut-back holds its lock until it is continued, however long that is.
constexpr int kLockAttempts = 20;
constexpr Duration kLockPause = 5ms;
// How often lines put off for a lock that another console holds are tried again.
constexpr Duration kLockRetry = 500ms;

std::string quotedPath(const Path& path) { return fmt::format("\"{}\"", path.string()); }

// What a file that is not regular is, for the warning.
std::string_view kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

[[noreturn]] void refuse(const Path& path, mode_t mode) {
  throw std::runtime_error(fmt::format("{} is {}", quotedPath(path), kindOf(mode)));
}

struct stat statusOf(const FileDescriptor& file) {
  struct stat status{};
  if (::fstat(file.get(), &status) != 0) throwErrno("Reading the status of the history");
  return status;
}

// Opens the file under `path` only when it is a regular file there, without following a link,
// waiting on a pipe or taking a terminal. It is looked at before it is opened, so that no device
// is ever opened, and what was opened is looked at again, as the name may have changed between.
FileDescriptor openRegular(const Path& path, int flags) {
  struct stat named{};
  if (::lstat(path.c_str(), &named) == 0) {
    if (!S_ISREG(named.st_mode)) refuse(path, named.st_mode);
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    throwErrno("Opening " + quotedPath(path));
  }
  FileDescriptor file =
      FileDescriptor::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (const struct stat opened = statusOf(file); !S_ISREG(opened.st_mode)) {
    refuse(path, opened.st_mode);
  }
  return file;
}

// Whether `file` is still the one under `path`: a cut-back renames a new file into place.
bool stillNamed(const FileDescriptor& file, const Path& path) {
  const struct stat opened = statusOf(file);
  struct stat named{};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// The file under `path`, locked with `operation` (LOCK_SH or LOCK_EX); nothing when another
// holds the lock throughout.
std::optional<FileDescriptor> openLocked(const Path& path, int flags, int operation,
                                         int attempts = kLockAttempts) {
  FileDescriptor file = openRegular(path, flags);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (::flock(file.get(), operation | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) throwErrno("Locking " + quotedPath(path));
      sleepBlocking(kLockPause);
      continue;
    }
    if (stillNamed(file, path)) return file;
    // The lock was had on a file that has just been replaced: the new one is taken instead.
    file = openRegular(path, flags);
  }
  return std::nullopt;
}

// The last kHistoryReadBound bytes of the file, and whether that is all of it.
std::pair<std::string, bool> readEnd(const FileDescriptor& file, const Path& path) {
  const auto size = static_cast<std::size_t>(std::max<off_t>(statusOf(file).st_size, 0));
  const std::size_t start = size > kHistoryReadBound ? size - kHistoryReadBound : 0;
  std::string text(std::min(size, kHistoryReadBound), '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t count = ::pread(file.get(), text.data() + have, text.size() - have,
                                  static_cast<off_t>(start + have));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throwErrno("Reading " + quotedPath(path));
    if (count == 0) break;
    have += static_cast<std::size_t>(count);
  }
  text.resize(have);
  return {std::move(text), start == 0};
}

std::string fileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// A temporary file of a cut-back is stale once the lock is had: the console that wrote it was
// killed before it could rename it.
void removeStaleTemporaries(const Path& path) {
  const std::string prefix = path.filename().string() + ".tmp-";
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), failure)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && entry.is_regular_file(failure) && !entry.is_symlink(failure)) {
      std::filesystem::remove(entry.path(), failure);
    }
  }
}

}  // namespace

bool remembered(std::string_view line) {
  return line.size() <= kLongestRemembered && !trim(line).empty() &&
         line.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}

HistoryTail readHistoryTail(std::string_view text, bool whole) {
  HistoryTail tail;
  tail.exact = whole && (text.empty() || text.back() == '\n');
  // The end of a longer line is dropped.
  std::string_view body = text;
  if (!whole) {
    const std::size_t cut = body.find('\n');
    body = cut == std::string_view::npos ? std::string_view() : body.substr(cut + 1);
  }
  if (body.empty()) return tail;
  if (body.back() == '\n') body.remove_suffix(1);
  // The lines are taken from the end, so that a file of millions of short lines costs no more
  // than the lines kept.
  std::size_t end = body.size();
  while (true) {
    const std::size_t cut = end == 0 ? std::string_view::npos : body.rfind('\n', end - 1);
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    if (tail.lines.size() == kHistoryLines) {
      tail.exact = false;
      break;
    }
    if (const std::string_view line = body.substr(start, end - start); remembered(line)) {
      tail.lines.emplace_back(line);
    } else {
      tail.exact = false;
    }
    if (cut == std::string_view::npos) break;
    end = cut;
  }
  std::ranges::reverse(tail.lines);
  return tail;
}

// The temporary file of a cut-back under way, which a console that leaves in the middle removes.
struct HistoryFile::Leaving {
  std::mutex lock;
  std::optional<Path> temporary;  // under `lock`
  bool ended = false;             // under `lock`
};

HistoryFile::HistoryFile(Path path)
    : path_(std::move(path)), leaving_(std::make_shared<Leaving>()) {}

void HistoryFile::abandon() const {
  const std::scoped_lock hold(leaving_->lock);
  leaving_->ended = true;
  if (leaving_->temporary) ::unlink(leaving_->temporary->c_str());
}

void HistoryFile::replace(std::string_view content) const {
  const Path temporary = Path(path_).concat(".tmp-" + toHex(randomBytes(6)));
  FileDescriptor file;
  {
    // Made under the lock, so that abandon() removes every temporary that was made.
    const std::scoped_lock hold(leaving_->lock);
    if (leaving_->ended) {
      throw std::system_error(ECANCELED, std::generic_category(),
                              "Cutting back " + path_.string() + ": the console is leaving");
    }
    file = FileDescriptor::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    leaving_->temporary = temporary;
  }
  const ScopeExit made([this] {
    const std::scoped_lock hold(leaving_->lock);
    leaving_->temporary.reset();
  });
  try {
    file.writeAll(content);
    if (::fsync(file.get()) != 0) throwErrno("Syncing " + temporary.string());
    if (::close(file.release()) != 0) throwErrno("Closing " + temporary.string());
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
      throwErrno("Renaming " + temporary.string() + " to " + path_.string());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

HistoryFile::Opened HistoryFile::open() const {
  openRegular(path_, O_RDONLY | O_CREAT);
  try {
    if (auto lines = cut()) return {std::move(*lines), std::nullopt};
  } catch (const std::system_error& failure) {
    // The file cannot be cut back (a full disk, a home made read-only): it is recalled all the
    // same.
    const auto [text, whole] = readEnd(openRegular(path_, O_RDONLY), path_);
    return {readHistoryTail(text, whole).lines, failure.what()};
  }
  // Another console holds the lock: the file holds whole lines all the same.
  const auto [text, whole] = readEnd(openRegular(path_, O_RDONLY), path_);
  return {readHistoryTail(text, whole).lines, std::nullopt};
}

bool HistoryFile::append(const std::vector<std::string>& lines) const {
  if (lines.empty()) return true;
  const std::optional<FileDescriptor> file =
      openLocked(path_, O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
  if (!file) return false;
  const auto size = statusOf(*file).st_size;
  std::string text = fileText(lines);
  // A last line without its end, written by hand or by an editor, keeps it apart from ours.
  if (char last = '\n'; size > 0 && ::pread(file->get(), &last, 1, size - 1) == 1 && last != '\n') {
    text.insert(0, 1, '\n');
  }
  try {
    file->writeAll(text);
  } catch (const std::system_error& failure) {
    // What was written of it goes again, so that the file holds only lines typed, each whole.
    while (::ftruncate(file->get(), size) != 0 && errno == EINTR) {
    }
    throw std::system_error(failure.code(), "Writing " + quotedPath(path_));
  }
  return true;
}

bool HistoryFile::appendWhenFree(const std::vector<std::string>& lines) const {
  // Everything the process needs is made before it starts: after fork() in a program with
  // threads it may make only the calls that a signal handler may.
  const std::string name = path_.string();
  const std::string text = fileText(lines);
  const std::string apart = "\n" + text;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The process that waits is a grandchild, so that no one needs to reap it, and set apart from
    // the terminal (setsid), so that the terminal closing does not end it.
    if (::fork() != 0) ::_exit(0);
    ::setsid();
    if (const int null = ::open("/dev/null", O_RDWR); null >= 0) {
      for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) ::dup2(null, stream);
    }
    // Nothing else of the console's is held while it waits: not its sockets, whose ports the next
    // console may want, nor its files.
#if defined(__linux__)
    if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
#endif
    {
      for (int descriptor = STDERR_FILENO + 1; descriptor < 65536; ++descriptor) {
        ::close(descriptor);
      }
    }
    while (true) {
      const int file =
          ::open(name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat opened{};
      if (file < 0 || ::fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) ::_exit(1);
      if (::flock(file, LOCK_EX) != 0) {
        if (errno != EINTR) ::_exit(1);
        ::close(file);
        continue;
      }
      struct stat named{};
      if (::lstat(name.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
          named.st_ino != opened.st_ino || ::fstat(file, &opened) != 0) {
        // Replaced by a cut-back while this waited: the new file is the one to write.
        ::close(file);
        continue;
      }
      char last = '\n';
      const bool joined = opened.st_size > 0 && ::pread(file, &last, 1, opened.st_size - 1) == 1;
      const std::string& bytes = joined && last != '\n' ? apart : text;
      std::size_t written = 0;
      while (written < bytes.size()) {
        const ssize_t count = ::write(file, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
          ::ftruncate(file, opened.st_size);
          ::_exit(1);
        }
        written += static_cast<std::size_t>(count);
      }
      ::_exit(0);
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

bool HistoryFile::cutBack() const { return cut().has_value(); }

std::optional<std::vector<std::string>> HistoryFile::cut() const {
  const std::optional<FileDescriptor> file = openLocked(path_, O_RDONLY, LOCK_EX);
  if (!file) return std::nullopt;
  removeStaleTemporaries(path_);
  const auto [text, whole] = readEnd(*file, path_);
  HistoryTail tail = readHistoryTail(text, whole);
  // The new file is renamed into place while the old one is still locked, so that no line is
  // appended to the old one after it was read.
  if (!tail.exact) replace(fileText(tail.lines));
  return std::move(tail.lines);
}

// --- On the loop

// What the loop and the workers share. The lines wait in `queued` until a worker takes them;
// whoever writes holds `writing` from taking them to having written them, so that lines reach
// the file in the order they came.
struct History::Shared {
  explicit Shared(Path path) : file(std::move(path)) {}

  struct Written {
    /// Another console held the lock: the lines wait in `putOff`.
    bool putOff = false;
    /// Why the lines could not be written; they are dropped, and later ones are tried.
    std::optional<std::string> failure;
  };

  const HistoryFile file;
  std::mutex queue;
  std::vector<std::string> queued;  // under `queue`
  std::mutex writing;
  std::vector<std::string> putOff;  // under `writing`
  std::size_t sinceCut = 0;         // under `writing`
  bool draining = false;            // on the loop
  bool warned = false;              // on the loop

  // Writes the lines put off and those queued, and cuts the file back when `cut` says so or
  // enough lines have been written since the last cut.
  Written flush(bool cut) {
    const std::scoped_lock hold(writing);
    {
      const std::scoped_lock holdQueue(queue);
      putOff.insert(putOff.end(), std::make_move_iterator(queued.begin()),
                    std::make_move_iterator(queued.end()));
      queued.clear();
    }
    try {
      if (!file.append(putOff)) {
        // Kept for as long as the lock is held, however long: only the newest would be kept in
        // the file anyway.
        if (putOff.size() > kHistoryLines) {
          putOff.erase(putOff.begin(), putOff.end() - static_cast<std::ptrdiff_t>(kHistoryLines));
        }
        return {.putOff = true};
      }
      sinceCut += putOff.size();
      putOff.clear();
      if ((cut || sinceCut >= kHistoryCutEvery) && file.cutBack()) sinceCut = 0;
    } catch (const std::exception& failure) {
      putOff.clear();
      return {.failure = failure.what()};
    }
    return {};
  }

  // Writes the lines as they come, until none has come for a while: the lines of a paste share
  // one worker thread, and most of its writes.
  Written writeWhileComing() {
    while (true) {
      if (Written written = flush(false); written.putOff || written.failure) return written;
      std::unique_lock holdQueue(queue);
      if (!more.wait_for(holdQueue, kLinger, [this] { return !queued.empty(); })) return {};
      holdQueue.unlock();
      // The lines of a paste come a fraction of a millisecond apart: after a short pause they
      // go in together.
      sleepBlocking(kGather);
    }
  }

  bool anyQueued() {
    const std::scoped_lock holdQueue(queue);
    return !queued.empty();
  }

  // On the loop: one warning for a run of failures, another only after a line has been written.
  void tell(const Written& written) {
    if (written.failure && !warned) {
      log::warning("The history cannot be written: {}; lines are recalled but not kept",
                   *written.failure);
    }
    warned = written.failure.has_value() || (warned && written.putOff);
  }

  // A console that is leaving waits for the thread at most this long.
  static constexpr auto kLinger = std::chrono::milliseconds(100);
  static constexpr auto kGather = std::chrono::milliseconds(2);
  std::condition_variable more;  // told of each line queued
};

namespace {

Task<> drain(std::shared_ptr<History::Shared> shared) {
  const ScopeExit done([shared] { shared->draining = false; });
  while (true) {
    const auto written = co_await onWorker([shared] { return shared->writeWhileComing(); });
    shared->tell(written);
    if (written.putOff) {
      // Tried again until the lock is had; a line typed meanwhile is tried at once.
      co_await sleep(kLockRetry);
      continue;
    }
    if (!shared->anyQueued()) break;
  }
}

}  // namespace

History::History(Executor executor, Path path)
    : executor_(std::move(executor)),
      homeless_(path.empty()),
      shared_(std::make_shared<Shared>(std::move(path))) {}

History::~History() = default;

Task<std::vector<std::string>> History::load() {
  if (homeless_) co_return std::vector<std::string>{};
  try {
    auto opened = co_await onWorker([shared = shared_] { return shared->file.open(); });
    kept_ = true;
    if (opened.unwritable) shared_->tell({.failure = std::move(opened.unwritable)});
    co_return std::move(opened.lines);
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    log::warning("No history is kept: {}", failure.what());
  }
  co_return std::vector<std::string>{};
}

bool History::add(const std::string& line) {
  if (!remembered(line)) return false;
  if (!kept_) return true;
  {
    const std::scoped_lock hold(shared_->queue);
    shared_->queued.push_back(line);
  }
  shared_->more.notify_one();
  if (!shared_->draining) {
    shared_->draining = true;
    spawn(executor_, drain(shared_));
  }
  return true;
}

void History::close() {
  const ScopeExit abandoned([this] { shared_->file.abandon(); });
  if (!kept_) return;
  kept_ = false;
  const Shared::Written written = shared_->flush(true);
  shared_->tell(written);
  if (!written.putOff) return;
  const std::scoped_lock hold(shared_->writing);
  // Nothing is written without the lock, and the console does not wait for it: the lines go
  // in when it frees, however long after.
  if (shared_->file.appendWhenFree(shared_->putOff)) {
    log::info("{} lines typed go into the history when the console that holds it lets it go",
              shared_->putOff.size());
  } else {
    log::warning("{} lines typed are not in the history: another console holds it",
                 shared_->putOff.size());
  }
}

}  // namespace tessaline::console
