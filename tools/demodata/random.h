// Reproducible choices for the demo data. std:: distributions differ between
// standard library versions, so only the engine (std::mt19937_64, whose
// output the standard fixes) is taken from the library; every distribution
// here uses integer arithmetic and correctly rounded floating point only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace demodata {

// SplitMix64 finaliser: a well-mixed 64-bit value from any 64-bit value.
inline uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A stream key from a seed and a few integers (table family, year, month...).
inline uint64_t streamKey(uint64_t seed, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
  return mix64(mix64(mix64(seed ^ mix64(a)) ^ b) ^ c);
}

// SplitMix64 as an engine: cheap to start, so a user's fixed attributes can
// be derived from the seed and the user's index wherever they are needed.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t state) : m_iState(state) {}
  // The next 64-bit value.
  uint64_t operator()() { return mix64(m_iState++ * 0xD1B54A32D192ED03ULL); }

 private:
  uint64_t m_iState;
};

template <class Engine>
class BasicRandom {
 public:
  explicit BasicRandom(uint64_t key) : m_engine(key) {}

  // The engine's next 64-bit value.
  uint64_t next() { return m_engine(); }

  // Uniform in [0, n); 0 when n is 0. Rejection keeps it unbiased.
  uint64_t below(uint64_t n) {
    if (n <= 1) return 0;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t v;
    do v = next(); while (v >= limit);
    return v % n;
  }
  // Uniform in [lo, hi], both included.
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
  }
  // Uniform in [0, 1) with 53 bits.
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // True with probability percent / 100.
  bool percent(unsigned percent) { return below(100) < percent; }
  // True with probability perMille / 1000.
  bool perMille(unsigned perMille) { return below(1000) < perMille; }

  // Index into weights[0..n), chosen in proportion to the weights.
  template <class W>
  size_t weighted(const std::vector<W>& weights) { return weighted(weights.data(), weights.size()); }
  template <class W>
  size_t weighted(const W* weights, size_t n) {
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<uint64_t>(weights[i]);
    uint64_t pick = below(total);
    for (size_t i = 0; i < n; ++i) {
      if (pick < static_cast<uint64_t>(weights[i])) return i;
      pick -= static_cast<uint64_t>(weights[i]);
    }
    return n - 1;
  }
  // Index in [0, n) skewed towards 0: a few heavy users make most events.
  uint64_t skewed(uint64_t n) {
    if (n == 0) return 0;
    const double u = unit();
    const uint64_t i = static_cast<uint64_t>(static_cast<double>(n) * u * u);
    return i < n ? i : n - 1;
  }

 private:
  Engine m_engine;
};

// The event streams: one engine per table and month.
using Random = BasicRandom<std::mt19937_64>;
// Fixed attributes of one user or guest device, derived wherever they are needed.
using Hash = BasicRandom<SplitMix64>;

}  // namespace demodata
