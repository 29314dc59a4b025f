// Metrics in the Prometheus text exposition format (version 0.0.4):
// counters, gauges and histograms, each a family of children told apart by
// their label values, kept in a registry that renders them all for a
// scrape. Any process of the system can hold a registry of its own (the
// server's is framework/server_metrics.h).
//
// Thread safe throughout: children count with atomics (a histogram under
// its own small lock), families and the registry hold their children under
// a lock taken only to find, add or remove one. A child's reference stays
// valid until it is removed from its family, so a caller may keep it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelk::metrics {

// Label values of one child, in the order of the family's label names.
using LabelValues = std::vector<std::string>;

// Each child on a cache line of its own: threads that count different
// children (the network thread its bytes, a worker its requests) never
// contend for one.
inline constexpr size_t kChildAlignment = 64;

// Only goes up. Thread safe.
class alignas(kChildAlignment) Counter {
 public:
  void inc(uint64_t n = 1) { m_uValue.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const { return m_uValue.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> m_uValue{0};
};

// Goes up and down. Thread safe.
class alignas(kChildAlignment) Gauge {
 public:
  void set(double value) { m_dValue.store(value, std::memory_order_relaxed); }
  void add(double delta);
  double value() const { return m_dValue.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> m_dValue{0};
};

// Observations counted into buckets with fixed upper bounds, with their sum.
// Thread safe, without a lock: a scrape during an observation may see its
// bucket counted and its sum not yet (Prometheus takes that as it comes).
class alignas(kChildAlignment) Histogram {
 public:
  // bounds: ascending upper bounds; the +Inf bucket is implied.
  explicit Histogram(const std::vector<double>& bounds)
      : m_bounds(bounds), m_buckets(new std::atomic<uint64_t>[bounds.size() + 1]) {
    for (size_t i = 0; i <= bounds.size(); ++i) m_buckets[i].store(0, std::memory_order_relaxed);
  }
  void observe(double value);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // one per bound, then +Inf (= count)
    double sum = 0;
    uint64_t count = 0;
  };
  // The counts (cumulative, so never decreasing) and the sum.
  Snapshot snapshot() const;
  const std::vector<double>& bounds() const { return m_bounds; }

 private:
  const std::vector<double> m_bounds;                  // constant after construction
  std::unique_ptr<std::atomic<uint64_t>[]> m_buckets;  // per bucket, not cumulative
  Gauge m_sum;                                         // a sum that only grows, for latencies
};

enum class MetricType { Counter, Gauge, Histogram };

// What every family shows the registry.
class FamilyBase {
 public:
  FamilyBase(std::string name, std::string help, std::vector<std::string> labelNames, MetricType type)
      : m_strName(std::move(name)), m_strHelp(std::move(help)), m_labelNames(std::move(labelNames)), m_type(type) {}
  virtual ~FamilyBase() = default;
  const std::string& name() const { return m_strName; }
  MetricType type() const { return m_type; }
  // The family's lines of the exposition, HELP and TYPE first.
  virtual void render(std::string& out) const = 0;

 protected:
  // Values padded or cut to the number of label names.
  LabelValues fitted(LabelValues values) const;
  // "{a="x",b="y"}" with extra appended last (the histogram's le), or "" without labels.
  std::string labelText(const LabelValues& values, std::string_view extraName = {},
                        std::string_view extraValue = {}) const;
  void header(std::string& out) const;

  const std::string m_strName;
  const std::string m_strHelp;
  const std::vector<std::string> m_labelNames;
  const MetricType m_type;
};

// The children of one metric. Thread safe.
template <class M>
class Family : public FamilyBase {
 public:
  // bounds: the buckets' upper bounds of a histogram family; none for the others.
  Family(std::string name, std::string help, std::vector<std::string> labelNames, MetricType type,
         std::vector<double> bounds = {})
      : FamilyBase(std::move(name), std::move(help), std::move(labelNames), type), m_bounds(std::move(bounds)) {}

  // The child of these label values, made at its first use.
  M& labels(LabelValues values) {
    values = fitted(std::move(values));
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_children.find(values);
    if (it == m_children.end()) it = m_children.emplace(std::move(values), make()).first;
    return *it->second;
  }
  // The one child of a family without labels.
  M& get() { return labels({}); }
  // Forgets the child of these values (a connection that went, say); a
  // reference to it is no longer valid.
  void remove(LabelValues values) {
    values = fitted(std::move(values));
    std::lock_guard<std::mutex> g(m_lock);
    m_children.erase(values);
  }
  // Forgets every child (a collector that sets them afresh at each scrape).
  void clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_children.clear();
  }
  void render(std::string& out) const override;

 private:
  std::unique_ptr<M> make() const {
    if constexpr (std::is_same_v<M, Histogram>)
      return std::make_unique<Histogram>(m_bounds);
    else
      return std::make_unique<M>();
  }
  const std::vector<double> m_bounds;  // histograms only; constant
  mutable std::mutex m_lock;
  std::map<LabelValues, std::unique_ptr<M>> m_children;  // under m_lock
};

// Upper bounds of request latencies, in seconds: a millisecond to the
// longest statement time-out.
const std::vector<double>& latencyBounds();

class Registry {
 public:
  // Each adds a family (once per name: a second call with the name answers
  // the first family). Names follow the Prometheus rules: counters end in
  // _total, units are base units (seconds, bytes).
  Family<Counter>& counter(const std::string& name, const std::string& help, std::vector<std::string> labelNames = {});
  Family<Gauge>& gauge(const std::string& name, const std::string& help, std::vector<std::string> labelNames = {});
  Family<Histogram>& histogram(const std::string& name, const std::string& help, std::vector<std::string> labelNames,
                               std::vector<double> bounds);

  // Called at every render before the families are read: sets gauges from
  // state that is cheaper to read at a scrape than to follow.
  void onCollect(std::function<void()> collect);

  // Every family in the order added, in the text exposition format.
  std::string render() const;
  // The content type of render()'s text.
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  template <class M>
  Family<M>& add(const std::string& name, std::unique_ptr<Family<M>> family);

  mutable std::mutex m_lock;
  std::vector<std::unique_ptr<FamilyBase>> m_families;  // under m_lock; never removed
  std::vector<std::function<void()>> m_collectors;      // under m_lock
};

// A sample value as the exposition writes it: integers without a fraction,
// others in the shortest form that reads back the same, +Inf, -Inf, NaN.
std::string formatValue(double value);
// A label value or help text escaped for the exposition.
std::string escapeLabelValue(std::string_view text);
std::string escapeHelp(std::string_view text);

}  // namespace zelk::metrics
