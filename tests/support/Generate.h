// Helpers shared by the tests, the benchmarks and the workload generator for
// making section files: a seeded random source that gives the same numbers on
// every machine, and a strict Base64 encoder (the product only decodes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvix::test {

// splitmix64: tiny, fast and identical everywhere, unlike the standard
// distributions.
class TRandom {
 public:
  explicit TRandom(std::uint64_t Seed) : State_(Seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (State_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [Lo, Hi].
  std::uint64_t Range(std::uint64_t Lo, std::uint64_t Hi) { return Lo + Next() % (Hi - Lo + 1); }
  std::size_t Below(std::size_t N) { return static_cast<std::size_t>(Next() % N); }
  bool OneIn(std::size_t N) { return Below(N) == 0; }

 private:
  std::uint64_t State_;
};

// Appends the standard Base64 encoding of Raw, padded with '='.
inline void AppendBase64(std::string& Out, std::string_view Raw) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= Raw.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(Raw[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(Raw[i + 1]))
                                << 8 |
                            static_cast<unsigned char>(Raw[i + 2]);
    const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                       kAlphabet[v & 63]};
    Out.append(q, 4);
  }
  const std::size_t rest = Raw.size() - i;
  if (rest == 0) return;
  std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(Raw[i])) << 16;
  if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(Raw[i + 1])) << 8;
  Out.push_back(kAlphabet[v >> 18]);
  Out.push_back(kAlphabet[(v >> 12) & 63]);
  Out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  Out.push_back('=');
}

inline std::string EncodeBase64(std::string_view Raw) {
  std::string out;
  AppendBase64(out, Raw);
  return out;
}

}  // namespace quorvix::test
