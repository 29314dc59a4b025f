// The metrics registry and its text exposition: what a scrape reads, as
// promtool (Prometheus's own checker) and the format's rules read it.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "framework/metrics.h"
#include "framework/server_metrics.h"
#include "tests/support/http_get.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace zelk::metrics;

TEST(Metrics, EachKindRendersInTheTextFormat) {
  Registry r;
  // labels() takes its values in the order of the label names given at registration and makes the
  // child on first use, so "/a" becomes route and "200" becomes status.
  r.counter("app_requests_total", "Requests by route.", {"route", "status"}).labels({"/a", "200"}).inc(3);
  // A name already registered gives back the existing family. The new help text and the absent
  // label names change nothing, and the two values still pair with route and status.
  r.counter("app_requests_total", "ignored: the family exists").labels({"/b", "500"}).inc();
  r.gauge("app_sessions", "Open sessions.").get().set(2);
  r.gauge("app_ratio", "A fraction.").get().set(0.25);
  // Only the finite bounds are passed; the +Inf bucket is added in the output. Buckets are
  // cumulative: 0.25 and 0.5 give 2 for le 0.5, 0.75 makes 3 for le 1, and 7 appears only under
  // +Inf as the fourth. The four values are exact in binary, so the sum prints as 8.5 without
  // rounding noise.
  Histogram& h = r.histogram("app_latency_seconds", "Latency.", {"route"}, {0.5, 1}).labels({"/a"});
  for (double v : {0.25, 0.5, 0.75, 7.0}) h.observe(v);
  EXPECT_EQ(r.render(),
            "# HELP app_requests_total Requests by route.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{route=\"/a\",status=\"200\"} 3\n"
            "app_requests_total{route=\"/b\",status=\"500\"} 1\n"
            "# HELP app_sessions Open sessions.\n"
            "# TYPE app_sessions gauge\n"
            "app_sessions 2\n"
            "# HELP app_ratio A fraction.\n"
            "# TYPE app_ratio gauge\n"
            "app_ratio 0.25\n"
            "# HELP app_latency_seconds Latency.\n"
            "# TYPE app_latency_seconds histogram\n"
            "app_latency_seconds_bucket{route=\"/a\",le=\"0.5\"} 2\n"  // a bound holds its own value
            "app_latency_seconds_bucket{route=\"/a\",le=\"1\"} 3\n"
            "app_latency_seconds_bucket{route=\"/a\",le=\"+Inf\"} 4\n"
            "app_latency_seconds_sum{route=\"/a\"} 8.5\n"
            "app_latency_seconds_count{route=\"/a\"} 4\n");
}

TEST(Metrics, HistogramSumAndCountCarryTheirLabels) {
  Registry r;
  Histogram& h = r.histogram("x_seconds", "x", {"type"}, {1}).labels({"2"});
  h.observe(0.5);
  const std::string text = r.render();
  EXPECT_NE(text.find("x_seconds_bucket{type=\"2\",le=\"1\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_bucket{type=\"2\",le=\"+Inf\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_sum{type=\"2\"} 0.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("x_seconds_count{type=\"2\"} 1\n"), std::string::npos) << text;
}

TEST(Metrics, LabelValuesAndHelpAreEscaped) {
  Registry r;
  r.gauge("g", "a \\ back\nslash").labels({});
  // Once C++ has read the literal, the value holds a quote, a backslash and a line break. The
  // output must carry each as a two-character escape, or the quote would end the label early and
  // the break would split the sample line.
  r.counter("c_total", "c", {"peer"}).labels({"a\"b\\c\nd"}).inc();
  const std::string text = r.render();
  EXPECT_NE(text.find("# HELP g a \\\\ back\\nslash\n"), std::string::npos) << text;
  EXPECT_NE(text.find("c_total{peer=\"a\\\"b\\\\c\\nd\"} 1\n"), std::string::npos) << text;
}

TEST(Metrics, ValuesPrintAsTheFormatReadsThem) {
  // The ten-digit case guards against a short default precision, which would print it as
  // 1.79764e+09 and lose digits. The two divisions by zero yield the infinities under IEEE
  // arithmetic.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {3, "3"},         {-2, "-2"},           {0.1, "0.1"},   {1e-7, "1e-07"},
      {1797641680, "1797641680"},          {1.0 / 0, "+Inf"},    {-1.0 / 0, "-Inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatValue(value), text) << value;
  EXPECT_EQ(formatValue(std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(Metrics, RemovedChildrenLeaveTheExposition) {
  Registry r;
  Family<Gauge>& depth = r.gauge("depth", "d", {"connection"});
  depth.labels({"127.0.0.1:1"}).set(2);
  depth.labels({"127.0.0.1:2"}).set(1);
  depth.remove({"127.0.0.1:1"});
  const std::string text = r.render();
  // The search is for the bare address, so a trace of the removed child anywhere in the text fails
  // the test, not just a sample line.
  EXPECT_EQ(text.find("127.0.0.1:1"), std::string::npos) << text;
  EXPECT_NE(text.find("depth{connection=\"127.0.0.1:2\"} 1"), std::string::npos) << text;
}

TEST(Metrics, CollectorsRunBeforeEachRender) {
  Registry r;
  Gauge& g = r.gauge("seen", "s").get();
  int calls = 0;
  // The collector writes to the gauge that is about to be printed. Seeing 1 and then 2 shows that
  // it runs exactly once per render and early enough for its value to be in that same text.
  r.onCollect([&] { g.set(++calls); });
  EXPECT_NE(r.render().find("seen 1\n"), std::string::npos);
  EXPECT_NE(r.render().find("seen 2\n"), std::string::npos);
}

// Threads counting, observing and adding children while others render:
// nothing is lost, and every render is one the format allows.
TEST(Metrics, ConcurrentUseLosesNothing) {
  Registry r;
  Family<Counter>& counters = r.counter("n_total", "n", {"worker"});
  Histogram& h = r.histogram("h_seconds", "h", {}, latencyBounds()).get();
  Gauge& g = r.gauge("g", "g").get();
  constexpr int kThreads = 8, kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Eight threads share four label values, so two threads contend for each child and one
        // child ends at 40000. The lookup is repeated on every pass, which makes creation and
        // lookup race with the renders as well.
        counters.labels({std::to_string(t % 4)}).inc();
        h.observe(0.001 * (i % 100));
        // Adding 1 to a double is exact at these sizes, so the final 160000 can be compared for
        // equality.
        g.add(1);
      }
    });
  std::thread reader([&] {
    // rfind with position 0 matches only at the very start. The family registered first must head
    // every text, even if no worker has made a child yet.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(r.render().rfind("# HELP n_total", 0), 0u);
  });
  // The threads capture locals by reference, and the totals below are final only once every writer
  // has ended, so all joins come first.
  for (auto& t : threads) t.join();
  reader.join();
  uint64_t total = 0;
  for (int w = 0; w < 4; ++w) total += counters.labels({std::to_string(w)}).value();
  EXPECT_EQ(total, uint64_t(kThreads) * kEach);
  EXPECT_EQ(h.snapshot().count, uint64_t(kThreads) * kEach);
  // The last cumulative bucket takes in every observation, so it must agree with the count.
  EXPECT_EQ(h.snapshot().cumulative.back(), uint64_t(kThreads) * kEach);
  EXPECT_EQ(g.value(), double(kThreads) * kEach);
}

TEST(Metrics, AConnectionIsListedWhileItHasRequestsWaiting) {
  zelk::ServerMetrics m;
  // The optional lets the test end this object's life with reset() while b stays alive.
  std::optional<zelk::ServerMetrics::Waiting> a(std::in_place, m, "10.0.0.1:5000");
  zelk::ServerMetrics::Waiting b(m, "10.0.0.2:6000");
  a->add(1);
  a->add(1);
  b.add(1);
  // The depth follows the sum of the changes: 1 + 1 - 1 leaves one waiting, so the connection is
  // still listed.
  a->add(-1);
  std::string text = m.registry.render();
  EXPECT_NE(text.find("korvex_connection_queue_depth{connection=\"10.0.0.1:5000\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvex_connection_queue_depth{connection=\"10.0.0.2:6000\"} 1\n"), std::string::npos) << text;
  b.add(-1);
  text = m.registry.render();
  EXPECT_EQ(text.find("10.0.0.2:6000"), std::string::npos) << "none waiting: not listed\n" << text;
  a.reset();  // the connection went with a request still counted
  text = m.registry.render();
  // The brace limits the search to sample lines, since the HELP and TYPE lines of the family carry
  // the bare name.
  EXPECT_EQ(text.find("korvex_connection_queue_depth{"), std::string::npos) << text;
}

TEST(Metrics, RequestCellsAreTheLabelledChildren) {
  zelk::ServerMetrics m;
  using R = zelk::ServerMetrics::Result;
  m.requestCount(2, R::Ok).inc();
  m.requestCount(2, R::Ok).inc();
  m.requestCount(-1, R::UnknownType).inc();
  m.requestCount(4000, R::UnknownType).inc();  // outside the catalogue too: the same child
  m.requestTime(2).observe(0.003);
  // Comparing addresses proves that both ways lead to the same counter object, not merely to equal
  // values. Type 2 is looked up under its decimal text.
  EXPECT_EQ(&m.requestCount(2, R::Ok), &m.requests.labels({"2", "ok"}));
  const std::string text = m.registry.render();
  EXPECT_NE(text.find("korvex_requests_total{type=\"2\",result=\"ok\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvex_requests_total{type=\"other\",result=\"unknown_type\"} 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("korvex_request_duration_seconds_count{type=\"2\"} 1\n"), std::string::npos) << text;
}

// Every metric of the server, with a child of each label set, passes
// Prometheus's own checker (names, suffixes, units, help texts, format).
TEST(Metrics, TheServersMetricsPassPromtool) {
  zelk::ServerMetrics m;
  m.started("1.0.0-Mon May 13 18:02:46 2019", 1557741766);
  m.requestCount(2, zelk::ServerMetrics::Result::Ok).inc();
  m.requestCount(1234, zelk::ServerMetrics::Result::UnknownType).inc();
  m.requestTime(2).observe(0.02);
  m.requestWait.observe(0.0001);
  // This object has to outlive the render below, because its connection's child leaves the family
  // when it is destroyed.
  zelk::ServerMetrics::Waiting connection(m, "127.0.0.1:40000");
  connection.add(1);
  m.loginsThrottled.inc(0);
  kxtest::TempDir dir("metrics");
  const std::string text = m.registry.render();
  // The helper returns the checker's complaint as text, so an empty result means that it had none.
  EXPECT_EQ(kxtest::promtoolComplaint(dir.path().string(), text), "") << text;
  EXPECT_NE(text.find("korvex_requests_total{type=\"other\",result=\"unknown_type\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("korvex_build_info{version=\"1.0.0-Mon May 13 18:02:46 2019\"} 1\n"), std::string::npos);
}

}  // namespace
