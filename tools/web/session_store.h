// The browser sessions of the console: each its own connection to
// KorvexSvr, logged in as its account, with its own product type; found by
// the random token of its cookie. At most MaxSessionsPerAccount live
// sessions per account and MaxSessionsPerAddress per client address: a
// login beyond closes the one of them idle longest. Sessions idle longer
// than IdleTimeout are closed by a reaper thread; one with a request running
// is not idle, and its idle time counts from the end of that request.
// Thread safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/web/web_records.h"

namespace kx::web {

using Clock = std::chrono::steady_clock;

// One browser session.
struct Session {
  std::mutex m_lock;  // one request at a time on the connection
  KorvexClient m_client;
  // Constant once the session is stored.
  std::string m_strAccount;
  std::string m_strAddress;
  std::string m_strRealName;
  std::string m_strAuthority;
  int m_iAuthority = 0;
  std::atomic<int32_t> m_iProductType{0};  // written under m_lock
  std::atomic<bool> m_bBusy{false};        // a request runs on it
  // Set as the session ends: requests still waiting for m_lock do not run.
  std::atomic<bool> m_bEnded{false};
  // Under m_lock: may a request use the connection?
  bool usable() const { return !m_bEnded && m_client.isOpen(); }
  // Cancel (tools/web/session_call.h): the number of the call running on the
  // connection (0: none) and of the one a cancel was asked for.
  uint64_t m_iCalls = 0;                   // under m_lock
  std::atomic<uint64_t> m_iRunning{0};
  std::atomic<uint64_t> m_iCancelFor{0};
  Clock::time_point m_lastUsed;            // under the store's lock
};

// Asks the call running on the session now (if one is) to stop
// (tools/web/session_call.h). Any thread. False when none runs.
inline bool askCancel(Session& s) {
  const uint64_t running = s.m_iRunning.load();
  if (running == 0) return false;
  s.m_iCancelFor.store(running);
  return true;
}

class SessionStore {
 public:
  struct Limits {
    std::chrono::seconds idleTimeout{30 * 60};
    int perAccount = 20;
    int perAddress = 50;
  };
  explicit SessionStore(Limits limits);
  ~SessionStore();

  // A new random token (256 bits, hex).
  static std::string newToken();
  // Stores the session under token, first closing the sessions of its account
  // or address that are idle longest where it would pass a cap. False (not
  // stored) when every session that could make room is busy.
  bool add(const std::string& token, std::shared_ptr<Session> session);
  // The live session of token, touched; nullptr when there is none.
  std::shared_ptr<Session> find(const std::string& token);
  void touch(const std::shared_ptr<Session>& session);
  // Forgets the session of token and closes its connection (after the
  // request running on it, if one is).
  void end(const std::string& token, const char* why);
  // Ends every session.
  void endAll(const char* why);
  size_t count() const;

  // Starts the reaper thread; stop() ends it and every session.
  void start();
  void stop();

 private:
  void reap();
  void close(const std::shared_ptr<Session>& s, const char* why);

  const Limits m_limits;
  mutable std::mutex m_lock;
  std::map<std::string, std::shared_ptr<Session>> m_sessions;  // by token, under m_lock
  std::mutex m_reaperLock;
  std::condition_variable m_reaperWake;
  bool m_bStopping = false;  // under m_reaperLock
  std::thread m_reaper;
};

}  // namespace kx::web
