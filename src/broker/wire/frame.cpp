/*
 * Puts payloads into length-prefixed frames and takes them out of a byte stream again, then splits
 * a payload into its fields. The prefix is four bytes, highest first, and does not count itself.
 */
#include "broker/wire/frame.h"

#include <fmt/format.h>

namespace broker::wire {

std::string frame(std::string_view payload) {
  if (payload.size() > kMaxFrame) throw WireError("Message too long to send");
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string framed;
  framed.reserve(4 + payload.size());
  // For 300 bytes the prefix is 0, 0, 1, 44.
  for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>(size >> shift));
  framed.append(payload);
  return framed;
}

std::optional<std::string> FrameReader::next() {
  if (pending() < 4) return std::nullopt;
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and overwrite the higher
    // bits.
    size = (size << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  }
  if (size == 0) throw WireError("Empty frame from the gateway");
  if (size > kMaxFrame) {
    throw WireError(fmt::format("Frame of {} bytes from the gateway exceeds the limit", size));
  }
  // Nothing has been consumed yet, so a later call reads the same prefix again once more bytes are
  // in.
  if (pending() < 4 + size) return std::nullopt;
  std::string payload = buffer_.substr(start_ + 4, size);
  start_ += 4 + size;
  // Compact now and then rather than after every frame.
  if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    // More than half the buffer is spent here, so fewer bytes are moved than dropped.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return payload;
}

std::vector<std::string_view> splitFields(std::string_view payload) {
  if (payload.empty() || payload.back() != '\0') {
    throw WireError("Garbled message from the gateway: its last field is not ended");
  }
  std::vector<std::string_view> fields;
  std::size_t begin = 0;
  while (begin < payload.size()) {
    const std::size_t end = payload.find('\0', begin);
    fields.push_back(payload.substr(begin, end - begin));
    begin = end + 1;
  }
  return fields;
}

}  // namespace broker::wire
