// Counts the heap allocations of the process it is preloaded into
// (LD_PRELOAD): every malloc, calloc, realloc and aligned allocation, from
// every thread, operator new included (it calls malloc). The count lives in
// the first eight bytes of the file KORVEX_ALLOC_COUNT_FILE names, mapped
// shared, so a benchmark reads it while the process runs. Without that
// variable it counts into memory of its own. For benchmarks only.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<uint64_t> g_own{0};
std::atomic<uint64_t>* g_count = &g_own;

__attribute__((constructor)) void mapCounter() {
  const char* path = std::getenv("KORVEX_ALLOC_COUNT_FILE");
  if (!path) return;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::ftruncate(fd, 4096) == 0) {
    void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) {
      auto* shared = static_cast<std::atomic<uint64_t>*>(p);
      shared->store(g_own.load());
      g_count = shared;
    }
  }
  ::close(fd);
}

inline void counted() { g_count->fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(size_t n) {
  counted();
  return __libc_malloc(n);
}
void* calloc(size_t k, size_t n) {
  counted();
  return __libc_calloc(k, n);
}
void* realloc(void* p, size_t n) {
  counted();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  counted();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  counted();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  counted();
  void* p = __libc_memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
