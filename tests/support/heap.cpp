#include "support/heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SUPPORT_SANITIZED_HEAP 1
#endif
#endif

#if defined(SUPPORT_SANITIZED_HEAP)
#include <sanitizer/allocator_interface.h>
#elif defined(__APPLE__)
#include <malloc/malloc.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fstream>
#include <string>

namespace support {

std::optional<std::size_t> heapBytesInUse() {
#if defined(SUPPORT_SANITIZED_HEAP)
  // The sanitizer's allocator stands in for malloc's, and keeps its own count.
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__APPLE__)
  malloc_statistics_t statistics{};
  malloc_zone_statistics(nullptr, &statistics);
  return statistics.size_in_use;
#elif defined(__GLIBC__)
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

bool restartPeakResident() {
#if defined(__linux__) && !defined(SUPPORT_SANITIZED_HEAP)
#if defined(__GLIBC__)
  // Freed memory the allocator kept would be taken again without counting: it goes back first.
  malloc_trim(0);
#endif
  // Writing 5 sets the high-water mark back to the present size.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
#else
  return false;
#endif
}

std::optional<std::size_t> peakResidentBytes() {
#if defined(__linux__)
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;  // in kB
  }
#endif
  return std::nullopt;
}

}  // namespace support
