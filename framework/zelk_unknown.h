// Reference counting: Unknown is the base of every framework object and of
// the server's systems and sockets; Handle_T holds one counted reference;
// SharedPtr shares objects that are not Unknown (the command envelopes).
// Counts are atomic: handles may be copied and released on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zelk {

class Unknown {
 public:
  Unknown() = default;
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  void addRef() { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t refCount() const { return m_refs.load(std::memory_order_relaxed); }
  virtual const char* classTimeStamp() const { return "zelk::Unknown 1.0"; }

 protected:
  virtual ~Unknown() = default;

 private:
  std::atomic<int32_t> m_refs{0};
};

template <class T>
class Handle_T {
 public:
  Handle_T() = default;
  Handle_T(std::nullptr_t) {}
  Handle_T(T* p) : m_p(p) { if (m_p) m_p->addRef(); }
  Handle_T(const Handle_T& o) : m_p(o.m_p) { if (m_p) m_p->addRef(); }
  Handle_T(Handle_T&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Handle_T(const Handle_T<U>& o) : Handle_T(o.get()) {}
  ~Handle_T() { if (m_p) m_p->release(); }

  Handle_T& operator=(Handle_T o) noexcept { std::swap(m_p, o.m_p); return *this; }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool isNull() const { return m_p == nullptr; }
  void reset() { Handle_T().swap(*this); }
  void swap(Handle_T& o) noexcept { std::swap(m_p, o.m_p); }

 private:
  T* m_p = nullptr;
};

template <class T, class... Args>
Handle_T<T> makeHandle(Args&&... args) { return Handle_T<T>(new T(std::forward<Args>(args)...)); }

template <class T>
class SharedPtr {
  // Counted control block: deletes the object and itself at count 0.
  struct Reference {
    explicit Reference(T* p, void (*release)(Reference*) = &releaseApart) : object(p), release(release) {}
    std::atomic<int32_t> count{1};
    T* object;
    void (*release)(Reference*);
  };
  // The block of make(): the count and the object in one allocation.
  struct Together : Reference {
    template <class... Args>
    explicit Together(Args&&... args) : Reference(nullptr, &releaseTogether), object(std::forward<Args>(args)...) {}
    T object;
  };
  static void releaseApart(Reference* r) {
    delete r->object;
    delete r;
  }
  static void releaseTogether(Reference* r) { delete static_cast<Together*>(r); }

 public:
  SharedPtr() = default;
  // A new object shared from the start, made with its count in one allocation.
  template <class... Args>
  static SharedPtr make(Args&&... args) {
    auto* block = new Together(std::forward<Args>(args)...);
    block->Reference::object = &block->object;
    SharedPtr s;
    s.m_ref = block;
    return s;
  }
  explicit SharedPtr(T* p) : m_ref(p ? new Reference(p) : nullptr) {}
  SharedPtr(const SharedPtr& o) : m_ref(o.m_ref) { if (m_ref) m_ref->count.fetch_add(1, std::memory_order_relaxed); }
  SharedPtr(SharedPtr&& o) noexcept : m_ref(std::exchange(o.m_ref, nullptr)) {}
  ~SharedPtr() { drop(); }
  SharedPtr& operator=(SharedPtr o) noexcept { std::swap(m_ref, o.m_ref); return *this; }

  T* get() const { return m_ref ? m_ref->object : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return m_ref != nullptr; }

 private:
  void drop() {
    if (m_ref && m_ref->count.fetch_sub(1, std::memory_order_acq_rel) == 1) m_ref->release(m_ref);
    m_ref = nullptr;
  }
  Reference* m_ref = nullptr;
};

}  // namespace zelk
