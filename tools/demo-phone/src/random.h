// A small deterministic random source: the demo phone must come out byte for byte the same on
// every build, so nothing here reads the clock or the system's entropy.
#ifndef DEMO_PHONE_RANDOM_H_
#define DEMO_PHONE_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace demo_phone {

// SplitMix64: tiny, fast and good enough for picking content. Not for secrets.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // Uniform in [lo, hi]; lo <= hi.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(span == 0 ? Next() : Next() % span);
  }

  // Uniform in [0, n); n > 0.
  std::size_t Index(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

  // Uniform in [0, 1).
  double Real() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  double Real(double lo, double hi) { return lo + (hi - lo) * Real(); }

  bool Chance(double p) { return Real() < p; }

  // A new generator whose sequence does not overlap this one's in practice.
  Rng Fork() { return Rng(Next() ^ 0x5851f42d4c957f2dULL); }

 private:
  std::uint64_t state_;
};

}  // namespace demo_phone

#endif  // DEMO_PHONE_RANDOM_H_
