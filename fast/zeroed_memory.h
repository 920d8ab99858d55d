#ifndef THISTLE_FAST_ZEROED_MEMORY_H_
#define THISTLE_FAST_ZEROED_MEMORY_H_

#include <cstddef>
#include <memory>

namespace thistle {

// Zeroed blocks for the fast season's large tables, in huge pages where
// the system has them.

// Memory from ZeroedMemory, freed with it: a block mapped on its own (for
// huge pages) is unmapped, any other freed.
struct FreeMemory_t {
  size_t mapped = 0;  // bytes of the block's own mapping; 0: from calloc
  void operator()(void* p) const;
};
using ZeroedMemory_t = std::unique_ptr<void, FreeMemory_t>;

// `count` times `size` bytes of zeros (throws std::bad_alloc). The system
// zeroes such blocks as they are first touched, so that a table is paid
// for by the threads that use it, not by the one that makes it. With
// `huge_pages`, a block of a megabyte or more is asked for in huge pages
// where the system has them: a table that many threads read at random
// then takes a few page faults instead of hundreds, and few TLB entries.
ZeroedMemory_t ZeroedMemory(size_t count, size_t size, bool huge_pages = false);

}  // namespace thistle

#endif  // THISTLE_FAST_ZEROED_MEMORY_H_
