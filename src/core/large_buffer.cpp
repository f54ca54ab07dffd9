#include "core/large_buffer.hpp"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace core {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
} // namespace

void advise_huge(void *data, std::size_t size) {
#ifdef __linux__
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = (begin + size) & ~(kHugePage - 1);
  if (last >= first + 2 * kHugePage)
    // Only advice: a system that has no huge pages to give serves it as before.
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

} // namespace core
