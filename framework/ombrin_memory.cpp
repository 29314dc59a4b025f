#include "framework/ombrin_memory.h"

#include <cstdlib>
#include <new>

namespace Ombrin {

FMalloc GMalloc;

void* FMalloc::Malloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p) m_live.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void FMalloc::Free(void* block) {
  if (!block) return;
  m_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace Ombrin

// Route the global allocation functions through GMalloc. Aligned forms keep
// the library's defaults. Under AddressSanitizer its own operator new is
// kept, so mismatched new/delete is still reported.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  if (void* p = Ombrin::GMalloc.Malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Ombrin::GMalloc.Malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Ombrin::GMalloc.Malloc(size); }
void operator delete(void* p) noexcept { Ombrin::GMalloc.Free(p); }
void operator delete[](void* p) noexcept { Ombrin::GMalloc.Free(p); }
void operator delete(void* p, std::size_t) noexcept { Ombrin::GMalloc.Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Ombrin::GMalloc.Free(p); }
#endif
