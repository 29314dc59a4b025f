// The failure throttle's counting, and KorvexSvr's login guard over real TCP
// on loopback: after five failed logins of an address the next ones wait
// before their refusal while other connections are served at once, an audit
// line says when throttling starts, and after twenty failures a login
// closes its connection unserved, the right password included.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "framework/failure_throttle.h"
#include "net/korvex_login_guard.h"
#include "proto/records.h"
#include "tools/client/korvex_client.h"
#include "tests/support/server_fixture.h"

using namespace std::chrono_literals;
using Clock = zelk::FailureThrottle::Clock;

namespace {

TEST(FailureThrottle, WaitsGrowAfterTheFreeFailuresAndASuccessOrAQuietWindowForgets) {
  zelk::FailureThrottle t({.freeFailures = 3, .window = 60s, .maxWait = 10s});
  const Clock::time_point t0 = Clock::now();
  struct Step {
    int failuresBefore;
    Clock::duration waitAfter;  // right after this failure
  };
  // 3 free failures, then 1 s, 2 s, 4 s, 8 s and at most 10 s.
  const Step steps[] = {{0, 0s}, {1, 0s}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 8s}, {6, 10s}, {7, 10s}};
  Clock::time_point now = t0;
  for (const Step& s : steps) {
    now += 1ms;
    ASSERT_EQ(t.failures("a", now), s.failuresBefore);
    t.failed("a", now);
    EXPECT_EQ(t.waitFor("a", now), s.waitAfter) << s.failuresBefore;
  }
  EXPECT_TRUE(t.throttled("a", now));
  EXPECT_EQ(t.waitFor("b", now), Clock::duration::zero()) << "keys are counted apart";
  // The wait runs from the last failure.
  EXPECT_EQ(t.waitFor("a", now + 4s), 6s);
  // Quiet for longer than the window: counted afresh.
  EXPECT_EQ(t.failures("a", now + 61s), 0);
  t.failed("c", now);
  t.failed("c", now);
  t.failed("c", now);
  EXPECT_GT(t.waitFor("c", now), Clock::duration::zero());
  t.succeeded("c");
  EXPECT_EQ(t.waitFor("c", now), Clock::duration::zero());
}

TEST(FailureThrottle, ForgetsTheOldestKeysBeyondItsSize) {
  zelk::FailureThrottle t({.freeFailures = 1, .window = 60s, .maxWait = 10s, .maxKeys = 3});
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 5; ++i) t.failed("k" + std::to_string(i), t0 + std::chrono::seconds(i));
  EXPECT_EQ(t.failures("k0", t0 + 5s), 0);
  EXPECT_EQ(t.failures("k4", t0 + 5s), 1);
}

TEST(LoginGuard, PeerAddressesWithoutThePort) {
  EXPECT_EQ(Korvex_LoginGuard::addressOf("127.0.0.1:5000"), "127.0.0.1");
  EXPECT_EQ(Korvex_LoginGuard::addressOf("[::1]:5000"), "::1");
}

KX_Login_Reply logIn(kxtest::ServerProcess&, kx::KorvexClient& c, const wchar_t* password) {
  KX_Login_Request r;
  r.m_strAccount = L"tester";
  r.m_strPassword = password;
  return c.call<KX_Login_Reply>(13, r);
}

TEST(LoginGuard, TheConsolesGatewayAddressIsNeverThrottled) {
  // Every staff login through the console comes from the gateway's address:
  // a few wrong passwords there must not lock every staff member out.
  Korvex_LoginGuard guard({.exempt = {"10.0.0.9"}});
  for (int i = 0; i < 30; ++i) {
    guard.loggedIn("10.0.0.9", false);
    guard.loggedIn("10.0.0.7", false);
  }
  EXPECT_FALSE(guard.admit("10.0.0.9").close);
  EXPECT_EQ(guard.admit("10.0.0.9").delay, 0ms);
  EXPECT_TRUE(guard.admit("10.0.0.7").close);
}

TEST(LoginGuard, ThrottlesAnAddressAfterFiveFailuresWithoutHoldingOthersAndClosesAfterTwenty) {
  kxtest::ServerProcess server;
  server.start();
  kx::KorvexClient c;
  server.connect(c, false);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(logIn(server, c, L"wrong").m_bSuccess);
  // The sixth waits about a second before its refusal; a request of another
  // connection meanwhile is answered at once.
  auto sixth = std::async(std::launch::async, [&] {
    const auto t0 = Clock::now();
    KX_Login_Reply r = logIn(server, c, L"wrong");
    return std::make_pair(r, Clock::now() - t0);
  });
  std::this_thread::sleep_for(100ms);
  kx::KorvexClient other;
  server.connect(other, false);
  const auto t0 = Clock::now();
  KX_CheckVersion_Request v;
  v.m_strVersion = L"1.0";
  other.call<KX_CheckVersion_Reply>(14, v);
  EXPECT_LT(Clock::now() - t0, 500ms) << "another connection waits behind the throttled login";
  auto [reply, took] = sixth.get();
  EXPECT_FALSE(reply.m_bSuccess);
  EXPECT_EQ(reply.m_Error, L"帐号或密码错误！");
  EXPECT_GE(took, 800ms);
  EXPECT_TRUE(server.waitForLog("logins from 127.0.0.1:")) << server.log();
  EXPECT_NE(server.settledLog().find("are throttled: 5 failed logins in a row"), std::string::npos);

  // Fourteen more at once (they wait together), then the twenty-first closes its connection.
  std::vector<std::future<bool>> more;
  for (int i = 0; i < 14; ++i)
    more.push_back(std::async(std::launch::async, [&] {
      kx::KorvexClient k;
      server.connect(k, false);
      return logIn(server, k, L"wrong").m_bSuccess;
    }));
  for (auto& f : more) EXPECT_FALSE(f.get()) << server.log();
  kx::KorvexClient last;
  server.connect(last, false);
  EXPECT_THROW(logIn(server, last, L"s3cret-pass"), kx::TransportError);
  EXPECT_TRUE(server.waitForLog("20 failed logins of its address; connection closed")) << server.log();
}

}  // namespace
