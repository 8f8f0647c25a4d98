/*
 * Turns payload lengths into little-endian headers and back, picks the JSON style each codec
 * writes, and renders raw bytes as text for error messages.
 */
#include "halvo/wirehub/protocol.h"

#include <fmt/format.h>

#include "base/json.h"

namespace halvo::wirehub {

std::string encodeHeader(std::uint64_t size, std::size_t width) {
  // Widths of 8 and up hold any 64-bit size, and a shift by 64 would be undefined, so they skip
  // the test. 300 >> 8 is 1, so 300 fails at width 1; at width 2 it becomes the bytes 2c 01.
  if (width < 8 && size >> (8 * width) != 0) {
    throw std::overflow_error(
        fmt::format("a payload of {} bytes does not fit a header of {} bytes", size, width));
  }
  std::string header(width, '\0');
  for (std::size_t i = 0; i < width && i < 8; ++i) header[i] = static_cast<char>(size >> (8 * i));
  return header;
}

std::uint64_t decodeHeader(std::string_view header) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < header.size() && i < 8; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set the bits above
    // its own.
    size |= std::uint64_t{static_cast<unsigned char>(header[i])} << (8 * i);
  }
  return size;
}

Codec Codec::standard() {
  return {[](std::string_view payload) { return parseJson(payload); },
          [](const Value& value) { return toJson(value, JsonStyle::spaced); }};
}

Codec Codec::fast() {
  return {[](std::string_view payload) { return parseJson(payload); },
          [](const Value& value) { return toJson(value, JsonStyle::compact); }};
}

std::string printableBytes(std::string_view bytes) {
  std::string text = "b'";
  for (const unsigned char byte : bytes) {
    if (byte == '\\' || byte == '\'') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += fmt::format("\\x{:02x}", byte);
    }
  }
  return text + "'";
}

}  // namespace halvo::wirehub
