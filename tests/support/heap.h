// How much of the heap the process is using, for tests that show memory coming back.
#pragma once

#include <cstddef>
#include <optional>

namespace support {

/// Bytes handed out by the allocator and not yet freed; nothing where the platform does not say.
std::optional<std::size_t> heapBytesInUse();

/// Starts counting the most memory the process holds at once afresh, from what it holds now;
/// false where the platform cannot. Under a sanitizer, whose shadow memory counts too, false.
bool restartPeakResident();
/// The most memory the process held at once since the last restart; nothing where unknown.
std::optional<std::size_t> peakResidentBytes();

}  // namespace support
