// Systems and tasks. A System runs on one thread: start() ticks it until
// shutdown, running its tasks between ticks. Yield is the task that gives
// the processor away between ticks, waking at once when work arrives;
// Thread is the task that runs another system on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/zelk_unknown.h"

namespace zelk {

// Kernel id of the calling thread; never 0.
uint32_t currentThreadId();

// Milliseconds of the monotonic clock since boot, wrapping at 2^32.
uint32_t tickCount();

class System : public Unknown {
 public:
  class Task : public Unknown {
   public:
    // Attaches the task to system; that system's thread then runs it.
    virtual bool start(System* system);
    virtual void stop();
    virtual bool sleep(unsigned ms) { return false; }
    virtual bool waken() { return false; }
    virtual bool init() { return true; }
    virtual void exit() {}
    // Runs once between two ticks of the owning system. In loop.
    virtual void onTick(unsigned elapsed) {}
    System* system() const { return m_system; }

   protected:
    System* m_system = nullptr;
  };

  System() = default;

  // Takes the calling thread as the system's thread, then init(). Not thread safe.
  bool load();
  // Ticks until shutdown on the calling thread, then returns. Not thread safe.
  void start();
  // After start() has returned; calls exit(). Not thread safe.
  void unload();

  virtual bool init() { return true; }
  virtual void exit();
  virtual void run() {}
  // Makes start() return after the current tick. Thread safe.
  virtual bool shutdown();
  virtual void tick();
  virtual void onTick(unsigned elapsed) {}
  virtual void onException(unsigned long code) {}

  // Waits up to ms for wake(), shutdown or ms to pass: first by watching
  // for them for the spin time, then asleep. In loop.
  virtual void idle(unsigned ms);
  // Ends the current idle() at once. Thread safe.
  virtual void wake();
  // How long idle() watches for work before it sleeps, in microseconds; 0
  // sleeps at once. Work that comes within it is taken without a wake-up
  // through the kernel (which lands on another, idle core: tens of
  // microseconds), at the price of that much processor time after each
  // piece of work. Before start().
  void setSpinMicros(unsigned micros) { m_spinMicros = micros; }
  unsigned spinMicros() const { return m_spinMicros; }

  uint32_t threadId() const { return m_threadId; }
  bool isShuttingDown() const;

 protected:
  ~System() override = default;
  friend class Task;
  void attachTask(Task* task);
  void detachTask(Task* task);
  // Calls ready() until it is true or the spin time has passed; its last answer. In loop.
  template <class Ready>
  bool spinUntil(Ready&& ready) const {
    if (m_spinMicros == 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(m_spinMicros);
    unsigned round = 0;
    do {
      if (ready()) return true;
      relax(++round);
    } while (std::chrono::steady_clock::now() < until);
    return ready();
  }

 private:
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<bool> m_bShutdown{false};
  uint32_t m_lastTick = 0;
  std::vector<Handle_T<Task>> m_tasks;  // system thread only
  std::vector<Handle_T<Task>> m_ticking;  // system thread only: the tasks of this tick, storage kept
  // A pause between two looks; every few rounds the processor is offered to
  // other threads, so watching never keeps the awaited thread off a busy core.
  static void relax(unsigned round);

  unsigned m_spinMicros = 0;  // set before start()
  // wake() sets m_bWoken, and takes the lock to notify only while idle()
  // sleeps (m_bSleeping, set under the lock): a spinning idle() sees the
  // flag by itself. Both sequentially consistent: of a wake() and an idle()
  // going to sleep, one sees the other's store.
  std::mutex m_wakeLock;
  std::condition_variable m_wakeCond;
  std::atomic<bool> m_bWoken{false};
  std::atomic<bool> m_bSleeping{false};
};

// Gives the processor away between ticks: idles up to the given number of
// milliseconds (default 50), ending early when the system is woken.
class Yield : public System::Task {
 public:
  static Handle_T<Yield> createInstance(unsigned ms = 50);
  void onTick(unsigned) override;

 private:
  explicit Yield(unsigned ms) : m_ms(ms) {}
  unsigned m_ms;
};

// Runs a system (load, start, unload) on a new thread.
class Thread : public System::Task {
 public:
  static Handle_T<Thread> createInstance();
  // True when the thread runs.
  bool start(System* system) override;
  // Shuts the system down and joins its thread. Idempotent.
  void stop() override;
  // True while the thread runs its system (false once load failed or the loop ended). Thread safe.
  bool isRunning() const { return m_bRunning.load(); }

 protected:
  ~Thread() override;

 private:
  Thread() = default;
  Handle_T<System> m_target;
  std::thread m_thread;
  std::atomic<bool> m_bRunning{false};
};

}  // namespace zelk
