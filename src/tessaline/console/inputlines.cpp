#include "tessaline/console/inputlines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tessaline::console {

namespace {

// As much as one read takes: large enough that a long line costs few reads, small enough to
// hold beside the longest line.
constexpr std::size_t kReadSize = std::size_t{64} << 10;

bool endsLine(char byte) { return byte == '\n' || byte == '\r'; }

}  // namespace

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (afterReturn_ && bytes.front() == '\n') bytes.remove_prefix(1);
    afterReturn_ = false;
    const auto end = std::ranges::find_if(bytes, endsLine);
    const auto length = static_cast<std::size_t>(end - bytes.begin());
    if (!dropping_) {
      if (line_.size() + length > longest_) {
        // Told now, not at its end: the end of an endless line never comes.
        dropping_ = true;
        line_.clear();
        line_.shrink_to_fit();
        ready_.emplace_back(LineRefused{});
      } else {
        line_.append(bytes.substr(0, length));
      }
    }
    if (end == bytes.end()) return;
    afterReturn_ = *end == '\r';
    bytes.remove_prefix(length + 1);
    endLine();
  }
}

void LineSplitter::endLine() {
  if (!dropping_) ready_.emplace_back(std::move(line_));
  line_.clear();
  dropping_ = false;
}

void LineSplitter::finish() {
  if (!line_.empty()) endLine();
  dropping_ = false;
  afterReturn_ = false;
}

std::string LineSplitter::abandon() {
  std::string cut = dropping_ ? std::string() : std::move(line_);
  line_.clear();
  dropping_ = false;
  afterReturn_ = false;
  return cut;
}

std::optional<InputItem> LineSplitter::next() {
  if (ready_.empty()) return std::nullopt;
  InputItem item = std::move(ready_.front());
  ready_.pop_front();
  return item;
}

InputLines::InputLines(int descriptor, std::size_t longest)
    : descriptor_(descriptor), split_(longest), buffer_(kReadSize) {}

std::optional<InputItem> InputLines::next() {
  while (true) {
    if (auto item = split_.next()) return item;
    if (ended_) {
      // The lines read before a failure run first; the failure is told after them, once.
      if (failure_ == 0) return std::nullopt;
      return InputFailed{std::exchange(failure_, 0), std::exchange(cut_, {})};
    }
    const ssize_t count = ::read(descriptor_, buffer_.data(), buffer_.size());
    if (count > 0) {
      split_.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(count)));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Made non-blocking by whoever shares it: waited on as a blocking one would be.
      pollfd ready{.fd = descriptor_, .events = POLLIN, .revents = 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    ended_ = true;
    if (count < 0) {
      failure_ = errno;
      cut_ = split_.abandon();
    } else {
      split_.finish();
    }
  }
}

}  // namespace tessaline::console
