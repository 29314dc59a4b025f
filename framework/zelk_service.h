// The process-wide service system and service control. On this platform a
// service is a systemd unit: install writes <name>.service and enables it,
// remove disables and deletes it, and a service run tells systemd READY=1.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "framework/zelk_mutex.h"
#include "framework/zelk_string.h"
#include "framework/zelk_system.h"

namespace zelk {

class ServiceSystem : public System {
 public:
  static String _systemName;
  static String _version;
  static int _argc;
  static wchar_t** _argv;
  static Handle_T<ServiceSystem> _hSystem;  // changed only under _mutex
  static Mutex _mutex;
  static std::atomic<int> _serviceStart;    // claimed by compare-and-swap 0 -> 1
  static std::atomic<int> _launch_flag;     // 1 loaded, 2 loop ended, 3 unloaded, 4 released

  // The current service system, from any thread; null when none. Thread safe.
  static Handle_T<ServiceSystem> getSystem();
  // Makes the current service system's start() return. Thread safe.
  static void shutdownSystem();
  // Process signal handler: only records the request (async-signal-safe);
  // the service system's loop sees it within one tick.
  static void signal(int sig);
  static bool signalled() { return s_signalled.load(std::memory_order_relaxed); }
  static void clearSignal() { s_signalled = false; }

 private:
  static std::atomic<bool> s_signalled;
  static_assert(std::atomic<bool>::is_always_lock_free);
};

class CMyServiceSystem : public ServiceSystem {
 public:
  explicit CMyServiceSystem(unsigned char flags) : m_flags(flags) {}
  bool init() override { return System::init(); }
  virtual bool ServiceOn() { return true; }
  virtual void ServiceOff() {}

 private:
  unsigned char m_flags;
};

// Path of the executable.
String getAppName();
// Path of the executable as the system reports it (/proc/self/exe) at the
// first call, bytes unchanged; empty when it cannot be read. Thread safe.
std::string executablePath();
// Folder of the executable, without a trailing '/': where the ini, the data
// files, the Data Link files and the logs live. Thread safe.
std::string executableFolder();
// Makes executableFolder answer folder instead (tests); empty undoes it.
void setExecutableFolderForTesting(const std::string& folder);
// The server folder given at start (KorvexSvr -C <folder>), made absolute:
// executableFolder answers it from then on, so the ini, the Data Link files,
// the data files and logs/ are found there.
void setServerFolder(const std::string& folder);
// The folder that executableFolder answers: the server folder.
inline std::string serverFolder() { return executableFolder(); }
// One ExecStart argument of a unit file: quoted when it holds blanks or
// quotes, with '%' and '$' escaped so systemd takes it literally.
String execArgument(const String& argument);

// Writes the unit <name>.service (name made safe for systemd) with
// ExecStart=commandLine (its words quoted with execArgument), the server
// folder as working directory, restart on failure, the network online
// first, and the service's user and group: account, or else the owner of
// the server folder. nobody is refused, and root too unless account names
// it (then with a warning); a server folder under /tmp or /var/tmp, which
// PrivateTmp hides, is warned about. The unit is locked down (about 1.8 in
// systemd-analyze security): no capabilities and no new privileges, the
// file system read-only but for the server folder, no home folders, a
// private /tmp and /dev, kernel, clock, host name and control groups out of
// reach, the ordinary system calls of a service only, IPv4, IPv6 and local
// sockets only, files created 0640. Then daemon-reload and enable. The unit
// folder is $KORVEX_UNIT_DIR when set (then without systemctl), else
// /etc/systemd/system. An existing unit is not replaced. Logs one line;
// true on success.
bool serviceInstall(int startType, const String& name, const String& displayName, const String& commandLine,
                    const wchar_t* account, const wchar_t* password);
// The text of the unit serviceInstall writes (empty, with why in failure,
// when the values cannot be written into a unit file).
std::string unitText(const String& displayName, const String& commandLine, const std::string& folder,
                     const std::string& user, const std::string& group, std::string& failure);
// Disables and removes the unit, then daemon-reload. Logs one line; true on success.
bool serviceRemove(const String& name);
// Runs routine as the unit's main routine: tells systemd that it is starting
// when $NOTIFY_SOCKET is set, and reports the stop (stopService) after it.
// Non-zero when the routine ran; 0 when systemd could not be told.
int serviceInitialize(const String& name, void (*routine)());
// Tells systemd READY=1 (when $NOTIFY_SOCKET is set): the server takes
// requests from now on. Thread safe.
void serviceReady();
// Tells systemd STATUS=text (when $NOTIFY_SOCKET is set): what
// `systemctl status` shows. Thread safe.
void serviceStatus(const std::string& text);
// The event that stopService sets; the service run waits on it. Thread safe.
class Event;
void setShutdownEvent(Event* event);
// Tells systemd STOPPING=1 (when $NOTIFY_SOCKET is set) and sets the shutdown event. Thread safe.
void stopService();
// Installs the handlers of fatal faults and of uncaught exceptions: one
// line each, then the default action.
void handled_exception_filter();

// systemd-safe unit name for a service name ("Korvex Server" -> "Korvex_Server").
std::string unitNameFor(const String& name);

// Manual-reset event. Thread safe.
class Event {
 public:
  // Sets the event and wakes every waiter; it stays set.
  void set();
  // Blocks until the event is set.
  void wait();
  // Whether the event is set.
  bool isSet();
 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  bool m_bSet = false;  // guarded by m_lock, any thread
};

}  // namespace zelk

class CZELKUtility {
 public:
  // The framework's work folder: the executable's folder.
  static zelk::String GetWorkPath();
};
