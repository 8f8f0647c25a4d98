// The lines typed at the prompt, kept in ~/.tessaline/history for the next start and shared by
// every console on one home.
//
// The file is used only while it is a regular file under that very name: a symbolic link there
// is not followed, and a directory, a named pipe or a device is never opened, waited on or
// re-moded. The console then keeps the lines for the one run only and says why in one warning.
//
// Consoles that type at once lose nothing of each other's: the file is written only under an
// exclusive lock on it. Each append goes to the end of the file in one write, and one that cannot
// be written whole is cut off again, so that every line in the file is a line typed. Cutting the
// file back to its last lines reads it, writes a new file and renames that into place under the
// lock. A console that waited for a lock checks that the file it holds is still the one under the
// name, and otherwise takes the new one. Lines typed while another console holds the lock, stopped
// in the middle of a cut-back perhaps, wait until it is had. All of this runs on worker threads,
// in the order the lines came.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/task.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// The most lines the file and the editor keep.
inline constexpr std::size_t kHistoryLines = 5000;
/// Longer lines are run but not kept: recalling a page of pasted text helps no one, and 5,000 of
/// them would make a file of gigabytes.
inline constexpr std::size_t kLongestRemembered = 4096;
/// How much of the file's end is read: room for kHistoryLines of the longest lines kept.
inline constexpr std::size_t kHistoryReadBound = kHistoryLines * (kLongestRemembered + 1);
/// The file is cut back once a console has appended this many lines since it last did.
inline constexpr std::size_t kHistoryCutEvery = 1000;

/// Whether a line is kept: not blank, at most kLongestRemembered bytes and on one line, so that
/// it comes back from the file as it was typed.
bool remembered(std::string_view line);

/// What the end of a history file holds.
struct HistoryTail {
  /// The last kHistoryLines lines that are kept, oldest first.
  std::vector<std::string> lines;
  /// The file is exactly these lines, each ended: cutting it back would change nothing.
  bool exact = false;
};

/// Reads `text`, the last bytes of a history file; `whole` says that it is the whole file, so
/// that its first line is not the end of a longer one.
HistoryTail readHistoryTail(std::string_view text, bool whole);

/// The history file itself. Every call blocks, and may be made from several threads and
/// processes at once. Failures are std::exception and name the file.
class HistoryFile {
 public:
  explicit HistoryFile(Path path);

  struct Opened {
    /// The lines to recall.
    std::vector<std::string> lines;
    /// Why the file could not be cut back, when it could be read but not written.
    std::optional<std::string> unwritable;
  };

  /// Makes the file for its owner only when it is missing, cuts it back and gives the lines to
  /// recall. Throws with the reason when it is not a regular file.
  Opened open() const;

  /// Appends the lines, each one whole, in one write; a write that fails takes back what it had
  /// written, and throws. False, and nothing done, when another console holds the lock all the
  /// while.
  bool append(const std::vector<std::string>& lines) const;

  /// Appends the lines as append() does once the lock is had, however long that takes, from a
  /// process of its own that outlives this one; false when that cannot be started. For the lines
  /// of a console that leaves while another holds the lock.
  bool appendWhenFree(const std::vector<std::string>& lines) const;

  /// Cuts the file back to its last kHistoryLines kept lines, when it holds more or others, and
  /// removes what a cut-back that was killed left. False, and nothing done, when another console
  /// holds the lock all the while.
  bool cutBack() const;

  /// For a console that is leaving, from any thread: the temporary file of a cut-back under way
  /// is removed, and no cut-back writes one from now on.
  void abandon() const;

 private:
  // Cuts the file back under the lock; gives the lines kept, nothing when the lock was not had.
  std::optional<std::vector<std::string>> cut() const;
  // Puts `content` in place of the file, through a temporary file renamed over it.
  void replace(std::string_view content) const;

  struct Leaving;
  Path path_;
  std::shared_ptr<Leaving> leaving_;
};

/// One console's history, used on its loop: the file work goes to worker threads.
class History {
 public:
  History(Executor executor, Path path);
  History(const History&) = delete;
  History& operator=(const History&) = delete;
  ~History();

  /// The lines to recall from the file; none without a file (an empty path), when the console
  /// has no home. When it cannot be used, a warning says why and nothing
  /// is written to it; when it can be read but not written, a warning says so, and lines are
  /// still tried as they come.
  Task<std::vector<std::string>> load();

  /// Whether the line is to be recalled; such a line is written to the file soon after.
  bool add(const std::string& line);

  /// Writes what is still to be written and cuts the file back, waiting for both: for the
  /// console's end, after which nothing more is written. A cut-back of the start that is still
  /// under way is given up, its temporary file removed. Lines that wait for a lock that another
  /// console holds are left to appendWhenFree().
  void close();

  struct Shared;

 private:
  Executor executor_;
  bool homeless_;
  std::shared_ptr<Shared> shared_;
  bool kept_ = false;
};

}  // namespace tessaline::console
