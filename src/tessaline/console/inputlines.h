// The lines of standard input when it is no terminal: a script, a pipe, a file. They are cut as
// they arrive, so that what is held never grows past one line of the longest length taken, and
// end as lines typed or pasted at a terminal do: at a line feed, a carriage return, or the two
// together. The last line needs no end at a clean end of the input; one that a failed read cuts
// short is no line, as it may be a prefix of another ("buy AAPL 10" of "buy AAPL 100").
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaline::console {

/// A line that grew past the longest taken. It is told as soon as it does, and the rest of it is
/// dropped as it comes.
struct LineRefused {};
/// The input could not be read; `error` is the errno. Nothing more is read. `cut` is what came
/// of the line that the failure cut short, which is not given out.
struct InputFailed {
  int error = 0;
  std::string cut;
};
using InputItem = std::variant<std::string, LineRefused, InputFailed>;

/// Cuts bytes into lines. Holds at most one line of `longest` bytes beside the lines of the last
/// bytes fed.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t longest) : longest_(longest) {}

  void feed(std::string_view bytes);
  /// The input has ended: a last line without a line end is a line all the same.
  void finish();
  /// The input has failed: a last line without a line end is dropped, and given back.
  std::string abandon();
  /// The next line or refusal that the bytes fed so far give, oldest first.
  std::optional<InputItem> next();

 private:
  void endLine();

  std::size_t longest_;
  std::string line_;
  // The line went past `longest_`: its refusal has been given and the rest is dropped.
  bool dropping_ = false;
  // The last byte fed ended a line with a carriage return: a line feed after it ends nothing.
  bool afterReturn_ = false;
  std::deque<InputItem> ready_;
};

/// The lines of a descriptor, `longest` bytes at most.
class InputLines {
 public:
  InputLines(int descriptor, std::size_t longest);

  /// The next item, or nothing at the end of the input. Blocks until it has one: call it off the
  /// loop.
  std::optional<InputItem> next();

 private:
  int descriptor_;
  LineSplitter split_;
  // Kept from read to read: each call may be on a thread of its own.
  std::vector<char> buffer_;
  bool ended_ = false;
  // The errno of the read that ended the input, until it is told, and the line it cut short.
  int failure_ = 0;
  std::string cut_;
};

}  // namespace tessaline::console
