#include "fast/zeroed_memory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace thistle {

void FreeMemory_t::operator()(void* p) const {
#if defined(__linux__)
  if (mapped != 0) {
    munmap(p, mapped);
    return;
  }
#endif
  std::free(p);
}

ZeroedMemory_t ZeroedMemory(size_t count, size_t size, bool huge_pages) {
  if (size != 0 && count > SIZE_MAX / size) throw std::bad_alloc();
  const size_t bytes = count * size;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHuge = size_t{2} << 20;
  if (huge_pages && bytes >= (size_t{1} << 20)) {
    // Map a huge page more than needed and trim both ends, so that the
    // block starts on a huge page: the system backs only whole aligned
    // huge pages with one.
    const size_t length = (bytes + kHuge - 1) & ~(kHuge - 1);
    void* map = mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (map != MAP_FAILED) {
      char* const start = static_cast<char*>(map);
      char* const block = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHuge - 1) &
                                                  ~(kHuge - 1));
      if (block != start) munmap(start, static_cast<size_t>(block - start));
      const size_t tail = static_cast<size_t>(start + length + kHuge - (block + length));
      if (tail != 0) munmap(block + length, tail);
      // Only advice: without huge pages the block is still zeroed memory.
      madvise(block, length, MADV_HUGEPAGE);
      return ZeroedMemory_t(block, FreeMemory_t{length});
    }
  }
#else
  (void)huge_pages;
#endif
  void* memory = std::calloc(count, size);
  if (memory == nullptr) throw std::bad_alloc();
  return ZeroedMemory_t(memory);
}

}  // namespace thistle
