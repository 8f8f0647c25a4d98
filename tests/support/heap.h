// How much of the heap the process is using, for tests that show memory coming back.
#pragma once

#include <cstddef>
#include <optional>

namespace support {

/// Bytes handed out by the allocator and not yet freed; nothing where the platform does not say.
std::optional<std::size_t> heapBytesInUse();

}  // namespace support
