/*
 * Counts and measures values with relaxed atomics and writes them out as Prometheus text. A caller
 * gets a family from the registry, gets a child from the family by its label values, and updates
 * that child without a lock. A scrape enters at Registry::render, which runs the collectors first,
 * then has each family write its header and its children's samples. The registry's lock is held
 * while families render and each family takes its own lock inside it, so code holding a family's
 * lock must not call into the registry.
 */
#include "framework/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zelk::metrics {

// ---- values ---------------------------------------------------------------

void Gauge::add(double delta) {
  // A failed exchange loads the value another thread stored into current, so the next try adds
  // delta to that newer value and no addition is lost.
  double current = m_dValue.load(std::memory_order_relaxed);
  while (!m_dValue.compare_exchange_weak(current, current + delta, std::memory_order_relaxed)) {
  }
}

// lower_bound finds the first bound not below the value, so a bound includes its own value: with
// latencyBounds, 0.005 counts in bucket 2 (le 0.005) and 400 in bucket 17, the +Inf one past the
// 17 bounds.
void Histogram::observe(double value) {
  // The first bucket whose bound holds the value; NaN goes to +Inf.
  const size_t i = static_cast<size_t>(std::lower_bound(m_bounds.begin(), m_bounds.end(), value) - m_bounds.begin());
  m_buckets[i].fetch_add(1, std::memory_order_relaxed);
  m_sum.add(value);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot s;
  s.cumulative.reserve(m_bounds.size() + 1);
  // The count is the running total of the buckets and not a counter of its own, so it equals the
  // +Inf entry even while observations arrive. Buckets 2, 0, 1 give 2, 2, 3 and a count of 3.
  for (size_t i = 0; i <= m_bounds.size(); ++i) {
    s.count += m_buckets[i].load(std::memory_order_relaxed);
    s.cumulative.push_back(s.count);
  }
  s.sum = m_sum.value();
  return s;
}

const std::vector<double>& latencyBounds() {
  static const std::vector<double> bounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                             1,     2.5,    5,     10,   30,    60,   120, 300};
  return bounds;
}

// ---- text -----------------------------------------------------------------

std::string formatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  // Whole numbers up to 2^53 print without a fraction or an exponent.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    // The range test comes before the cast, so the value fits a long long exactly: 3.0 prints as
    // "3".
    auto r = std::to_chars(text, text + sizeof text, static_cast<long long>(value));
    return std::string(text, r.ptr);
  }
  auto r = std::to_chars(text, text + sizeof text, value);
  return std::string(text, r.ptr);
}

namespace {
// Works in one pass over the input, so a backslash it adds is not escaped again. Quotes need
// escaping only in label values, which stand between quotes; help text keeps them.
std::string escaped(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (quotes && c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}
}  // namespace

std::string escapeLabelValue(std::string_view text) { return escaped(text, true); }
std::string escapeHelp(std::string_view text) { return escaped(text, false); }

// ---- families -------------------------------------------------------------

LabelValues FamilyBase::fitted(LabelValues values) const {
  // Gives labels() and remove() the same key for the same values, and lets labelText index values
  // by label name. With two label names, {"5"} becomes {"5", ""}.
  values.resize(m_labelNames.size());
  return values;
}

std::string FamilyBase::labelText(const LabelValues& values, std::string_view extraName,
                                  std::string_view extraValue) const {
  if (m_labelNames.empty() && extraName.empty()) return "";
  std::string out = "{";
  for (size_t i = 0; i < m_labelNames.size(); ++i) {
    if (i) out += ',';
    out += m_labelNames[i] + "=\"" + escapeLabelValue(values[i]) + "\"";
  }
  if (!extraName.empty()) {
    if (!m_labelNames.empty()) out += ',';
    // The extra value goes in unescaped, so callers must pass text without quotes, backslashes or
    // line breaks; render passes a number or +Inf.
    out += std::string(extraName) + "=\"" + std::string(extraValue) + "\"";
  }
  return out + "}";
}

void FamilyBase::header(std::string& out) const {
  const char* type = m_type == MetricType::Counter ? "counter" : m_type == MetricType::Gauge ? "gauge" : "histogram";
  out += "# HELP " + m_strName + " " + escapeHelp(m_strHelp) + "\n";
  out += "# TYPE " + m_strName + " " + type + "\n";
}

// Holds the family's lock to the end, so remove() or clear() cannot free a child while it is read.
// Children come out in the map's order of label values. A family without children still writes its
// HELP and TYPE lines.
template <class M>
void Family<M>::render(std::string& out) const {
  header(out);
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& [values, child] : m_children) {
    if constexpr (std::is_same_v<M, Histogram>) {
      // One snapshot serves the bucket, sum and count lines, so the count line matches the +Inf
      // bucket.
      const Histogram::Snapshot s = child->snapshot();
      const std::vector<double>& bounds = child->bounds();
      for (size_t i = 0; i < s.cumulative.size(); ++i) {
        const std::string le = i < bounds.size() ? formatValue(bounds[i]) : std::string("+Inf");
        out += m_strName + "_bucket" + labelText(values, "le", le) + " " + std::to_string(s.cumulative[i]) + "\n";
      }
      out += m_strName + "_sum" + labelText(values) + " " + formatValue(s.sum) + "\n";
      out += m_strName + "_count" + labelText(values) + " " + std::to_string(s.count) + "\n";
    } else if constexpr (std::is_same_v<M, Counter>) {
      out += m_strName + labelText(values) + " " + std::to_string(child->value()) + "\n";
    } else {
      out += m_strName + labelText(values) + " " + formatValue(child->value()) + "\n";
    }
  }
}

// The body of render is defined only here, so a family of another child type needs its own
// instantiation line to link.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

// ---- registry -------------------------------------------------------------

template <class M>
Family<M>& Registry::add(const std::string& name, std::unique_ptr<Family<M>> family) {
  std::lock_guard<std::mutex> g(m_lock);
  // When a family of that name and child type exists, the new one is dropped with its help, labels
  // and bounds; the first registration decides them.
  for (const auto& existing : m_families)
    if (existing->name() == name)
      if (auto* same = dynamic_cast<Family<M>*>(existing.get())) return *same;
  m_families.push_back(std::move(family));
  return static_cast<Family<M>&>(*m_families.back());
}

Family<Counter>& Registry::counter(const std::string& name, const std::string& help, std::vector<std::string> labelNames) {
  return add(name, std::make_unique<Family<Counter>>(name, help, std::move(labelNames), MetricType::Counter));
}

Family<Gauge>& Registry::gauge(const std::string& name, const std::string& help, std::vector<std::string> labelNames) {
  return add(name, std::make_unique<Family<Gauge>>(name, help, std::move(labelNames), MetricType::Gauge));
}

Family<Histogram>& Registry::histogram(const std::string& name, const std::string& help,
                                       std::vector<std::string> labelNames, std::vector<double> bounds) {
  // Non-finite bounds go first, because NaN has no place in a sort and +Inf is implied. Sorting
  // must precede unique, which drops only neighbouring equals: {5, +Inf, 1, 5} becomes {1, 5}.
  bounds.erase(std::remove_if(bounds.begin(), bounds.end(), [](double b) { return !std::isfinite(b); }), bounds.end());
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return add(name, std::make_unique<Family<Histogram>>(name, help, std::move(labelNames), MetricType::Histogram,
                                                       std::move(bounds)));
}

// A collector cannot be taken out again, so whatever it captures must live as long as the registry
// is rendered.
void Registry::onCollect(std::function<void()> collect) {
  std::lock_guard<std::mutex> g(m_lock);
  m_collectors.push_back(std::move(collect));
}

std::string Registry::render() const {
  // The collectors run from a copy, outside the lock, because one that registers a family or
  // another collector would otherwise lock m_lock twice and hang.
  std::vector<std::function<void()>> collectors;
  {
    std::lock_guard<std::mutex> g(m_lock);
    collectors = m_collectors;
  }
  for (const auto& collect : collectors) collect();
  std::string out;
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& family : m_families) family->render(out);
  return out;
}

}  // namespace zelk::metrics
