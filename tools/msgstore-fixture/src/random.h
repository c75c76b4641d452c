// Deterministic pseudo-random numbers. The standard distributions differ between library
// implementations, so fixtures draw from this generator only.
#ifndef MSGSTORE_FIXTURE_RANDOM_H_
#define MSGSTORE_FIXTURE_RANDOM_H_

#include <cstdint>

namespace msgstore_fixture {

// The SplitMix64 finaliser: a bijection on 64-bit values with good avalanche.
constexpr std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return Mix64(state_);
  }

  // Uniform in [lo, hi); lo when the range is empty. The modulo bias is far below anything a
  // fixture can show.
  std::int64_t Uniform(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo)
      return lo;
    const auto span = static_cast<std::uint64_t>(hi - lo);
    return lo + static_cast<std::int64_t>(Next() % span);
  }

  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

}  // namespace msgstore_fixture

#endif  // MSGSTORE_FIXTURE_RANDOM_H_
