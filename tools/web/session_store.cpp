/*
 * Maps cookie tokens to live sessions and takes them out again when a login needs their place,
 * when they sit idle, or when they are ended by token or by the stop. Removal has two steps: the
 * entry is erased under m_lock, then close() marks the session ended, asks its running call to
 * stop and waits for the session's own lock. m_lock is released before that wait, so lookups go on
 * meanwhile. start() runs reap() on a thread that stop() joins.
 */
#include "tools/web/session_store.h"

#include <sys/random.h>

#include <algorithm>

#include "tools/web/web_log.h"

namespace kx::web {

SessionStore::SessionStore(Limits limits) : m_limits(limits) {}

SessionStore::~SessionStore() { stop(); }

std::string SessionStore::newToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until it has
  // 32; they become 64 hex digits.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a session token");
    }
    got += static_cast<size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool SessionStore::add(const std::string& token, std::shared_ptr<Session> session) {
  std::vector<std::shared_ptr<Session>> closed;
  bool room = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Makes room among the sessions that share key with the new one.
    auto makeRoom = [&](auto sameKey, int cap) {
      for (;;) {
        int same = 0;
        auto oldest = m_sessions.end();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
          if (!sameKey(*it->second)) continue;
          ++same;
          if (!it->second->m_bBusy && (oldest == m_sessions.end() || it->second->m_lastUsed < oldest->second->m_lastUsed))
            oldest = it;
        }
        // With a cap of 20 and 20 such sessions stored, one is erased, the recount gives 19 and
        // the new one fits. Busy sessions are counted but not chosen for closing.
        if (same < cap) return true;
        if (oldest == m_sessions.end()) return false;
        closed.push_back(oldest->second);
        m_sessions.erase(oldest);
      }
    };
    room =
        makeRoom([&](const Session& s) { return s.m_strAccount == session->m_strAccount; }, m_limits.perAccount) &&
        makeRoom([&](const Session& s) { return s.m_strAddress == session->m_strAddress; }, m_limits.perAddress);
    if (room) {
      session->m_lastUsed = Clock::now();
      m_sessions[token] = session;
    }
  }
  for (const auto& s : closed) close(s, "too many sessions: the one idle longest closed for a new login");
  return room;
}

std::shared_ptr<Session> SessionStore::find(const std::string& token) {
  if (token.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_sessions.find(token);
  if (it == m_sessions.end()) return nullptr;
  const Clock::time_point now = Clock::now();
  // A session with a request running is in use however long that takes.
  if (!it->second->m_bBusy && now - it->second->m_lastUsed > m_limits.idleTimeout) return nullptr;  // the reaper closes it
  it->second->m_lastUsed = now;
  return it->second;
}

void SessionStore::touch(const std::shared_ptr<Session>& s) {
  std::lock_guard<std::mutex> lock(m_lock);
  s->m_lastUsed = Clock::now();
}

// The connection closes once the request running on it is over.
void SessionStore::close(const std::shared_ptr<Session>& s, const char* why) {
  // The end waits for no query: those waiting for the connection do not run,
  // and the one running is asked to stop (tools/web/session_call.h).
  s->m_bEnded = true;
  // m_bEnded is set first: it turns away requests still waiting for the lock, while this reaches
  // the one that holds it.
  askCancel(*s);
  // A caller already holding this session's lock would deadlock here.
  std::lock_guard<std::mutex> lock(s->m_lock);
  s->m_client.close();
  logMessage(L"korvex-web: session of %s closed: %s", s->m_strAccount, std::string(why));
}

void SessionStore::end(const std::string& token, const char* why) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return;
    s = it->second;
    // Of two callers ending the same token, the one that erases the entry closes the session; the
    // other finds nothing and returns.
    m_sessions.erase(it);
  }
  close(s, why);
}

void SessionStore::endAll(const char* why) {
  std::vector<std::string> tokens;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Tokens are copied out because end() takes m_lock itself and erases from the map.
    for (const auto& [token, s] : m_sessions) tokens.push_back(token);
  }
  for (const std::string& token : tokens) end(token, why);
}

size_t SessionStore::count() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_sessions.size();
}

void SessionStore::reap() {
  std::vector<std::string> idle;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = Clock::now();
    for (const auto& [token, s] : m_sessions)
      if (!s->m_bBusy && now - s->m_lastUsed > m_limits.idleTimeout) idle.push_back(token);
  }
  for (const std::string& token : idle) end(token, "idle");
}

void SessionStore::start() {
  m_reaper = std::thread([this] {
    const auto period = std::min<Clock::duration>(std::chrono::seconds(1), m_limits.idleTimeout / 2);
    std::unique_lock<std::mutex> lock(m_reaperLock);
    while (!m_bStopping) {
      m_reaperWake.wait_for(lock, period, [this] { return m_bStopping; });
      if (m_bStopping) break;
      // reap() can wait for a session's running request, and stop() needs this lock meanwhile to
      // set m_bStopping.
      lock.unlock();
      reap();
      lock.lock();
    }
  });
}

void SessionStore::stop() {
  {
    std::lock_guard<std::mutex> lock(m_reaperLock);
    // A second call, such as the destructor's after an explicit stop, ends here.
    if (m_bStopping) return;
    m_bStopping = true;
  }
  m_reaperWake.notify_all();
  // The reaper is joined first, so it is not ending sessions while endAll does.
  if (m_reaper.joinable()) m_reaper.join();
  endAll("the console stops");
}

}  // namespace kx::web
