// The global allocator: every allocation of the process, the server's
// objects and the standard containers alike, goes through GMalloc (the
// global operator new and delete are routed to it).
#pragma once

#include <atomic>
#include <cstddef>

namespace Ombrin {

class FMalloc {
 public:
  void* Malloc(std::size_t size);
  void Free(void* block);
  // Blocks currently allocated (for the benchmarks).
  long liveBlocks() const { return m_live.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> m_live{0};
};

extern FMalloc GMalloc;

}  // namespace Ombrin
