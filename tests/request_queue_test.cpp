// The received-request queue: one request at a time per connection in
// arrival order, connections taking turns, the limits, the quick lane, and
// what a closed connection leaves.
#include "net/request_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// A connection that is never opened: the queue only keeps it by handle.
struct Idle : CCommandSocket {
  Idle() : CCommandSocket(nullptr) {}
};

zelk::Handle_T<CCommandSocket> connection() { return zelk::Handle_T<CCommandSocket>(new Idle()); }

// The sequence number is the whole payload, so sequenceOf() can tell apart several requests of the
// same type.
zelk::SharedPtr<CCmdKorvexRequest> request(int32_t type, int32_t sequence = 0) {
  zelk::SharedPtr<CCmdKorvexRequest> r(new CCmdKorvexRequest());
  r->m_type = type;
  r->m_payload.writeI32(sequence);
  return r;
}

// Needs an entry that holds a request, because e.request is dereferenced.
int32_t sequenceOf(const ReceivedRequest& e) {
  PackReader in(e.request->m_payload.buffer());
  int32_t n = -1;
  in.readI32(n);
  return n;
}

// Types 12 and 14 touch no database; type 7 is kept when its connection goes.
Korvex_RequestQueue::Kinds kinds() {
  // The first predicate decides what Lane::Quick may take, the second what closed() leaves queued.
  // Both have the same signature, so swapping them would still compile.
  return {[](const CCmdKorvexRequest& r) { return r.m_type == 12 || r.m_type == 14; },
          [](const CCmdKorvexRequest& r) { return r.m_type == 7; }};
}

TEST(RequestQueue, OneConnectionRunsOneRequestAtATimeInArrivalOrder) {
  // The limits are, in order, requests in all, requests per connection, and whether connections
  // take turns. The 0 given to take() below means it does not wait.
  Korvex_RequestQueue q({500, 64, true}, kinds());
  auto a = connection();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.push(a, request(2, i)));
  ReceivedRequest first = q.take(Lane::Query, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(sequenceOf(first), 0);
  // Busy until finished: a second worker finds nothing of it.
  EXPECT_FALSE(q.take(Lane::Query, 0));
  q.finish(a.get());
  EXPECT_EQ(sequenceOf(q.take(Lane::Query, 0)), 1);
  q.finish(a.get());
  EXPECT_EQ(sequenceOf(q.take(Lane::Query, 0)), 2);
  q.finish(a.get());
  EXPECT_FALSE(q.take(Lane::Query, 0));
  EXPECT_EQ(q.size(), 0u);
}

TEST(RequestQueue, ConnectionsTakeTurnsOrTheOldestGoesFirst) {
  // a sends three before b and c send one each.
  struct Case {
    bool roundRobin;
    std::vector<int32_t> served;  // sequence numbers: a 0-2, b 10, c 20
  };
  // In turns, a goes behind b and c once its 0 is served, which gives 0, 10, 20, 1, 2. Oldest
  // first follows plain arrival order, so a's three requests precede 10 and 20.
  for (const Case& c : {Case{true, {0, 10, 20, 1, 2}}, Case{false, {0, 1, 2, 10, 20}}}) {
    SCOPED_TRACE(c.roundRobin ? "round robin" : "oldest first");
    Korvex_RequestQueue q({500, 64, c.roundRobin}, kinds());
    auto a = connection(), b = connection(), cc = connection();
    for (int i = 0; i < 3; ++i) q.push(a, request(2, i));
    q.push(b, request(2, 10));
    q.push(cc, request(2, 20));
    std::vector<int32_t> served;
    while (ReceivedRequest e = q.take(Lane::All, 0)) {
      served.push_back(sequenceOf(e));
      // Without this call each connection would stay busy after its first request, and the loop
      // would end with 1 and 2 still queued.
      q.finish(e.connection.get());
    }
    EXPECT_EQ(served, c.served);
  }
}

TEST(RequestQueue, LimitsPerConnectionAndInAll) {
  Korvex_RequestQueue q({5, 3, true}, kinds());
  auto a = connection(), b = connection();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.push(a, request(2, i)));
  EXPECT_FALSE(q.push(a, request(2, 3))) << "a fourth request of one connection is dropped";
  EXPECT_TRUE(q.push(b, request(2, 10)));
  EXPECT_TRUE(q.push(b, request(2, 11)));
  // b holds only two of its three, so it is the total, 3 + 2 = 5, that refuses this request.
  EXPECT_FALSE(q.push(b, request(2, 12))) << "the whole queue is full at five";
  EXPECT_TRUE(q.push(b, request(2, 12), true)) << "an exempt command passes a full queue";
  EXPECT_EQ(q.size(), 6u);
}

TEST(RequestQueue, TheQuickLaneTakesOnlyRequestsWithoutADatabaseAndKeepsTheirOrder) {
  Korvex_RequestQueue q({500, 64, true}, kinds());
  auto heavy = connection(), light = connection();
  q.push(heavy, request(2, 0));
  q.push(light, request(14, 1));
  q.push(light, request(2, 2));
  q.push(light, request(14, 3));
  ReceivedRequest query = q.take(Lane::Query, 0);
  EXPECT_EQ(sequenceOf(query), 0);
  ReceivedRequest quick = q.take(Lane::Quick, 0);
  ASSERT_TRUE(quick);
  EXPECT_EQ(sequenceOf(quick), 1) << "a check-version does not wait behind another connection's query";
  q.finish(light.get());
  EXPECT_FALSE(q.take(Lane::Quick, 0)) << "light's next is a query: its later check-version waits for it";
  // heavy is still busy with request 0, so the query lane can only get light's request 2.
  ReceivedRequest second = q.take(Lane::Query, 0);
  EXPECT_EQ(sequenceOf(second), 2);
  q.finish(light.get());
  EXPECT_EQ(sequenceOf(q.take(Lane::Quick, 0)), 3);
}

TEST(RequestQueue, AClosedConnectionLeavesOnlyItsWritesAndSaysWhetherOneRuns) {
  Korvex_RequestQueue q({500, 64, true}, kinds());
  auto a = connection();
  q.push(a, request(2, 0));
  q.push(a, request(2, 1));
  q.push(a, request(7, 2));
  q.push(a, request(12, 3));
  ReceivedRequest running = q.take(Lane::All, 0);
  bool busy = false;
  // Request 0 has been taken already and is not counted. Of the three still queued, 1 (type 2) and
  // 3 (type 12) are removed, while 2 (type 7) stays.
  EXPECT_EQ(q.closed(a.get(), busy), 2u) << "the query and the condition read go, the device insert stays";
  EXPECT_TRUE(busy);
  q.finish(a.get());
  ReceivedRequest kept = q.take(Lane::All, 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept.request->m_type, 7);
  q.finish(a.get());
  EXPECT_EQ(q.size(), 0u);
  // With nothing queued or running, closed() removes nothing and still writes busy, which was true
  // until now.
  EXPECT_EQ(q.closed(a.get(), busy), 0u);
  EXPECT_FALSE(busy);
}

TEST(RequestQueue, AWaitingTakerIsWokenByAPushAndByStop) {
  Korvex_RequestQueue q({500, 64, true}, kinds());
  auto a = connection();
  std::thread pusher([&] {
    // The delay lets take() start waiting before the push. Its own limit of 10 seconds keeps a
    // lost wake-up from hanging the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.push(a, request(2, 5));
  });
  ReceivedRequest e = q.take(Lane::Query, 10000);
  pusher.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(sequenceOf(e), 5);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.stop();
  });
  // Nothing is queued now, so only stop() can end this wait early, and the taker gets an empty
  // entry.
  EXPECT_FALSE(q.take(Lane::Query, 10000));
  stopper.join();
}

}  // namespace
