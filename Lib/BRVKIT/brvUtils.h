#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvix {

namespace detail {

// Whether every byte of W is an ASCII digit: its high nibble is 3, and still
// 3 once 6 is added (0x3A and up carry into 4). A byte of 0xFA and up carries
// into the next, but its own high nibble already fails the test.
template <typename TWord>
constexpr bool AllDigits(TWord W) noexcept {
  constexpr TWord kHigh = static_cast<TWord>(0xF0F0F0F0F0F0F0F0ull);
  constexpr TWord kSix = static_cast<TWord>(0x0606060606060606ull);
  constexpr TWord kThrees = static_cast<TWord>(0x3333333333333333ull);
  return ((W & kHigh) | (((W + kSix) & kHigh) >> 4)) == kThrees;
}

template <typename TWord>
inline TWord LoadWord(const char* P) noexcept {
  TWord w;
  std::memcpy(&w, P, sizeof w);
  return w;
}

}  // namespace detail

// True when S holds at least one byte and every byte is an ASCII digit.
// Inline: the digit check of every cell of a digits column calls it. Eight
// or four bytes at a step, the last step overlapping the one before.
inline bool IsDigits(std::string_view S) noexcept {
  using detail::AllDigits;
  using detail::LoadWord;
  const char* const p = S.data();
  const std::size_t n = S.size();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (!AllDigits(LoadWord<std::uint64_t>(p + i))) return false;
    }
    return AllDigits(LoadWord<std::uint64_t>(p + n - 8));
  }
  if (n >= 4) {
    return AllDigits(LoadWord<std::uint32_t>(p)) && AllDigits(LoadWord<std::uint32_t>(p + n - 4));
  }
  if (n == 0) return false;
  for (const char c : S) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quorvix
