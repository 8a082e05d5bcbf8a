// The vector kernels' forms of a byte classification. Each kernel classifies
// bytes by one 256-entry table (the scalar path reads it directly); the
// tables here are computed from that table at compile time, never written by
// hand, and the kernels check at compile time that they agree with it for
// every byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace quorvix::detail {

using TByteTable = std::array<std::uint8_t, 256>;

// A table of sixteen bytes twice over, as a shuffle of thirty-two bytes
// looks it up (each half of the register in its own copy). Loaded whole it
// takes one instruction where a table of sixteen is loaded and then copied
// into the upper half; the kernels load their tables at every cell.
struct alignas(32) TTwice {
  std::array<std::uint8_t, 32> Bytes{};
};
template <typename T>
constexpr TTwice Twice(const std::array<T, 16>& Table) {
  static_assert(sizeof(T) == 1);
  TTwice t;
  for (std::size_t i = 0; i < 32; ++i) t.Bytes[i] = std::bit_cast<std::uint8_t>(Table[i % 16]);
  return t;
}

// A classification by nibbles, for a byte shuffle (pshufb) that looks up
// sixteen entries at once: byte C is in class K (1 to Classes) exactly when
// Low[C & 15] & High[C >> 4] & Mask[K - 1] is not zero. Each bit stands for a
// set of high nibbles that share the same low nibbles in one class, so a
// classification fits when its classes need at most eight such sets.
template <std::size_t Classes>
struct TNibbleClasses {
  std::array<std::uint8_t, 16> Low{};
  std::array<std::uint8_t, 16> High{};
  std::array<std::uint8_t, Classes> Mask{};

  constexpr int ClassOf(unsigned char C) const {
    const unsigned bits = Low[C & 15u] & High[C >> 4];
    for (std::size_t k = 0; k < Classes; ++k) {
      if (bits & Mask[k]) return static_cast<int>(k + 1);
    }
    return 0;
  }
};

// The low nibbles of class Class in each row of sixteen bytes.
constexpr std::array<unsigned, 16> NibbleRows(const TByteTable& Table, std::size_t Class) {
  std::array<unsigned, 16> rows{};
  for (unsigned c = 0; c < 256; ++c) {
    if (Table[c] == Class) rows[c >> 4] |= 1u << (c & 15u);
  }
  return rows;
}

// Gives Bit to row H's set of low nibbles and to every later row with the
// same set, which are Done then.
template <std::size_t Classes>
constexpr void AddNibbleSet(TNibbleClasses<Classes>& T, const std::array<unsigned, 16>& Rows,
                            unsigned H, std::uint8_t Bit, std::array<bool, 16>& Done) {
  for (unsigned g = H; g < 16; ++g) {
    if (Rows[g] != Rows[H]) continue;
    Done[g] = true;
    T.High[g] |= Bit;
  }
  for (unsigned l = 0; l < 16; ++l) {
    if (Rows[H] >> l & 1u) T.Low[l] |= Bit;
  }
}

// Table holds 0 (no class) or a class from 1 to Classes for every byte.
template <std::size_t Classes>
constexpr TNibbleClasses<Classes> MakeNibbleClasses(const TByteTable& Table) {
  TNibbleClasses<Classes> t;
  unsigned bit = 0;
  for (std::size_t k = 1; k <= Classes; ++k) {
    const std::array<unsigned, 16> rows = NibbleRows(Table, k);
    std::array<bool, 16> done{};
    for (unsigned h = 0; h < 16; ++h) {
      if (rows[h] == 0 || done[h]) continue;
      if (bit == 8) throw "the classes need more than eight nibble sets";
      const auto b = static_cast<std::uint8_t>(1u << bit++);
      t.Mask[k - 1] |= b;
      AddNibbleSet(t, rows, h, b, done);
    }
  }
  return t;
}

// The bytes of class Class as runs of consecutive values, for compare-based
// kernels (SSE2 has no byte shuffle). Count is RunCount's answer.
struct TByteRun {
  std::uint8_t First = 0;
  std::uint8_t Last = 0;
};

constexpr std::size_t RunCount(const TByteTable& Table, std::uint8_t Class) {
  std::size_t n = 0;
  for (unsigned c = 0; c < 256; ++c) {
    n += Table[c] == Class && (c == 0 || Table[c - 1] != Class);
  }
  return n;
}

template <std::size_t Count>
constexpr std::array<TByteRun, Count> MakeRuns(const TByteTable& Table, std::uint8_t Class) {
  std::array<TByteRun, Count> runs{};
  std::size_t n = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (Table[c] != Class) continue;
    if (c == 0 || Table[c - 1] != Class) runs[n++].First = static_cast<std::uint8_t>(c);
    runs[n - 1].Last = static_cast<std::uint8_t>(c);
  }
  return runs;
}

}  // namespace quorvix::detail
