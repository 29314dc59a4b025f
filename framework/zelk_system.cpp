#include "framework/zelk_system.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"

namespace zelk {

uint32_t currentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cut to 32 bits is harmless to callers that subtract unsigned: from 4294967290 to 10 gives
  // 16 ms.
  return static_cast<uint32_t>(ms);
}

bool System::Task::start(System* system) {
  if (!system || !init()) return false;
  m_system = system;
  system->attachTask(this);
  return true;
}

void System::Task::stop() {
  if (m_system) {
    System* s = m_system;
    // Cleared before exit(), so a nested or second stop() does nothing.
    m_system = nullptr;
    exit();
    // Last step, as the list may hold the final reference and erasing it then deletes the task.
    s->detachTask(this);
  }
}

void System::attachTask(Task* task) { m_tasks.emplace_back(task); }

void System::detachTask(Task* task) {
  m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [&](const Handle_T<Task>& t) { return t.get() == task; }),
                m_tasks.end());
}

bool System::load() {
  m_threadId = currentThreadId();
  m_lastTick = tickCount();
  return init();
}

bool System::isShuttingDown() const {
  return m_bShutdown.load() || (dynamic_cast<const ServiceSystem*>(this) && ServiceSystem::signalled());
}

void System::start() {
  while (!isShuttingDown()) {
    tick();
    if (m_tasks.empty()) continue;
    // Copy (into kept storage): a task may detach itself while it runs.
    m_ticking.assign(m_tasks.begin(), m_tasks.end());
    uint32_t now = tickCount();
    for (auto& t : m_ticking) t->onTick(now - m_lastTick);
    m_ticking.clear();
  }
}

void System::unload() { exit(); }

void System::exit() {
  // Each stop() erases from m_tasks, so the loop walks a copy.
  std::vector<Handle_T<Task>> tasks = m_tasks;
  for (auto& t : tasks) t->stop();
  m_tasks.clear();
}

bool System::shutdown() {
  m_bShutdown = true;
  wake();
  return true;
}

void System::tick() {
  uint32_t now = tickCount();
  unsigned elapsed = now - m_lastTick;
  m_lastTick = now;
  onTick(elapsed);
}

void System::relax(unsigned round) {
  if (round % 8 == 0) {
    sched_yield();
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void System::idle(unsigned ms) {
  auto ready = [&] { return m_bWoken.load() || m_bShutdown.load(); };
  // With a spin time of 0 this is false at once, and the wait below makes the first check.
  if (!spinUntil(ready)) {
    Log::flush();  // out of work: the lines of what was done are written before sleeping
    std::unique_lock<std::mutex> lk(m_wakeLock);
    m_bSleeping.store(true);
    m_wakeCond.wait_for(lk, std::chrono::milliseconds(ms), ready);
    m_bSleeping.store(false);
  }
  m_bWoken.store(false);
}

void System::wake() {
  m_bWoken.store(true);
  if (m_bSleeping.load()) {
    // The lock is free only once the sleeper really waits, so the notification cannot fall between
    // its last check and its sleep.
    std::lock_guard<std::mutex> g(m_wakeLock);
    m_wakeCond.notify_one();
  }
}

Handle_T<Yield> Yield::createInstance(unsigned ms) { return Handle_T<Yield>(new Yield(ms)); }

void Yield::onTick(unsigned) {
  if (m_system) m_system->idle(m_ms);
}

Handle_T<Thread> Thread::createInstance() { return Handle_T<Thread>(new Thread()); }

bool Thread::start(System* system) {
  if (!system || m_thread.joinable()) return false;
  m_target = Handle_T<System>(system);
  // Set before the thread exists, or it could overwrite the false of a thread that ended quickly.
  m_bRunning = true;
  try {
    // The captured handle keeps the system alive until the thread is done with it.
    m_thread = std::thread([this, s = m_target] {
      if (s->load()) {
        s->start();
        s->unload();
      }
      m_bRunning = false;
    });
  } catch (...) {
    m_bRunning = false;
    m_target.reset();
    return false;
  }
  return true;
}

void Thread::stop() {
  if (m_target) m_target->shutdown();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  m_target.reset();
}

Thread::~Thread() { stop(); }

}  // namespace zelk
