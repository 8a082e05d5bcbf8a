#include "Classes.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Base64.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32;
}

inline unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

namespace {

// Byte classes of the splitter: a Base64 symbol, or a byte that ends an
// unquoted field (a blank or the comma).
constexpr unsigned char kSymbol = 1;
constexpr unsigned char kStop = 2;
// The 63 bits of TFieldSpan::Symbols hold the count of any line that fits in
// memory; the mask only tells the compiler so.
constexpr std::uint64_t kSymbolsMask = ~std::uint64_t{0} >> 1;

constexpr std::array<unsigned char, 256> MakeFieldClasses() {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    if (IsBlank(static_cast<unsigned char>(c)) || c == ',') t[c] = kStop;
    if (IsMimeSymbol(static_cast<unsigned char>(c))) t[c] = kSymbol;
  }
  return t;
}
constexpr std::array<unsigned char, 256> kFieldClass = MakeFieldClasses();

#if defined(__SSE2__)
// Set bits of a mask of sixteen; few are set, and the builds do not assume a
// population-count instruction.
inline std::size_t BitCount(unsigned Mask) {
  std::size_t n = 0;
  for (; Mask; Mask &= Mask - 1) ++n;
  return n;
}

// A line without blanks, control bytes or quotes (the usual data row) splits
// at every comma and nowhere else. Scans it sixteen bytes at a time; returns
// false, leaving Fields unfinished, at the first byte that needs the full
// rules.
bool SplitPlainLine(std::string_view Line, std::vector<TFieldSpan>& Fields) {
  const char* const s = Line.data();
  const std::size_t n = Line.size();
  const __m128i blankMax = _mm_set1_epi8(32);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i upperA = _mm_set1_epi8('A');
  const __m128i lowerA = _mm_set1_epi8('a');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i max25 = _mm_set1_epi8(25);
  const __m128i max9 = _mm_set1_epi8(9);
  const auto inRange = [](__m128i v, __m128i max) {
    return _mm_cmpeq_epi8(_mm_min_epu8(v, max), v);
  };
  std::size_t begin = 0;
  std::size_t others = 0;  // bytes of the current field that are not symbols
  const auto add = [&](std::size_t End) {
    TFieldSpan f;
    f.Begin = begin;
    f.End = End;
    f.Symbols = (End - begin - others) & kSymbolsMask;
    Fields.push_back(f);
    others = 0;
    begin = End + 1;
  };
  // The sixteen bytes from Base, of which only those whose bits are in Keep
  // have not been seen yet.
  const auto window = [&](std::size_t Base, unsigned Keep) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + Base));
    const __m128i special = _mm_or_si128(inRange(x, blankMax), _mm_cmpeq_epi8(x, quote));
    if (static_cast<unsigned>(_mm_movemask_epi8(special)) & Keep) return false;
    const __m128i symbol =
        _mm_or_si128(_mm_or_si128(inRange(_mm_sub_epi8(x, upperA), max25),
                                  inRange(_mm_sub_epi8(x, lowerA), max25)),
                     _mm_or_si128(inRange(_mm_sub_epi8(x, zero), max9),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, plus), _mm_cmpeq_epi8(x, slash))));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, comma))) & Keep;
    // Commas are not symbols either; they are taken out below.
    unsigned rest = ~static_cast<unsigned>(_mm_movemask_epi8(symbol)) & Keep;
    while (commas) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(commas));
      others += BitCount(rest & ((1u << at) - 1));
      add(Base + at);
      rest &= ~((2u << at) - 1);
      commas &= commas - 1;
    }
    others += BitCount(rest);
    return true;
  };
  std::size_t p = 0;
  for (; p + 16 <= n; p += 16) {
    if (!window(p, 0xFFFFu)) return false;
  }
  // The last few bytes of a line of sixteen or more: the last sixteen again,
  // keeping only the unseen ones.
  if (p < n && n >= 16) {
    if (!window(n - 16, (0xFFFFu << (p - (n - 16))) & 0xFFFFu)) return false;
    p = n;
  }
  for (; p < n; ++p) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c <= 32 || c == '"') return false;
    if (c == ',') {
      add(p);
    } else {
      others += !(kFieldClass[c] & kSymbol);
    }
  }
  add(n);
  return true;
}
#endif

}  // namespace

void SplitCommaText(std::string_view Line, std::vector<TFieldSpan>& Fields) {
  Fields.clear();
  // A long line may hold millions of fields: room for one per comma at once,
  // rather than growing the list step by step through fresh memory.
  if (Line.size() > 65536 && Fields.capacity() < Line.size() / 64) {
    Fields.reserve(static_cast<std::size_t>(std::count(Line.begin(), Line.end(), ',')) + 1);
  }
#if defined(__SSE2__)
  if (!Line.empty()) {
    if (SplitPlainLine(Line, Fields)) return;
    Fields.clear();
  }
#endif
  const auto* const s = reinterpret_cast<const unsigned char*>(Line.data());
  const std::size_t n = Line.size();
  std::size_t p = 0;
  while (p < n && IsBlank(s[p])) ++p;
  while (p < n) {
    TFieldSpan field;
    std::size_t symbols = 0;
    if (s[p] == '"') {
      field.Quoted = 1;
      field.Begin = ++p;
      // A quote ends the field unless another quote follows it directly.
      while (p < n) {
        const unsigned char c = s[p];
        if (c == '"') {
          if (p + 1 < n && s[p + 1] == '"') {
            p += 2;
            continue;
          }
          break;
        }
        symbols += static_cast<std::size_t>(kFieldClass[c] & kSymbol);
        ++p;
      }
      field.End = p;
      if (p < n) ++p;  // the closing quote
    } else {
      field.Begin = p;
      for (; p < n; ++p) {
        const unsigned char k = kFieldClass[s[p]];
        if (k & kStop) break;
        symbols += k;
      }
      field.End = p;
    }
    field.Symbols = symbols & kSymbolsMask;
    Fields.push_back(field);
    while (p < n && IsBlank(s[p])) ++p;
    if (p < n && s[p] == ',') {
      if (p + 1 == n) {
        TFieldSpan last;
        last.Begin = last.End = n;
        Fields.push_back(last);
      }
      do {
        ++p;
      } while (p < n && IsBlank(s[p]));
    }
  }
}

void AppendFieldText(std::string_view Line, const TFieldSpan& Field, std::string& Out) {
  std::string_view raw = Line.substr(Field.Begin, Field.End - Field.Begin);
  if (!Field.Quoted) {
    Out.append(raw);
    return;
  }
  // Inside a quoted span quotes only come in pairs.
  std::size_t from = 0;
  for (std::size_t q = raw.find('"'); q != std::string_view::npos; q = raw.find('"', from)) {
    Out.append(raw.substr(from, q + 1 - from));
    from = q + 2;
  }
  Out.append(raw.substr(from));
}

const std::string& TStringList::operator[](std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return Items_[static_cast<std::size_t>(Index)].Text;
}

std::intptr_t TStringList::Objects(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return Items_[static_cast<std::size_t>(Index)].Object;
}

void TStringList::Add(std::string S, std::intptr_t Object) {
  Items_.push_back(Item{std::move(S), Object});
}

std::int32_t TStringList::IndexOf(std::string_view S) const {
  for (std::size_t i = 0; i < Items_.size(); ++i) {
    const std::string& t = Items_[i].Text;
    if (t.size() != S.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < t.size() && same; ++k) {
      const auto a = static_cast<unsigned char>(t[k]);
      const auto b = static_cast<unsigned char>(S[k]);
      same = CaseSensitive_ ? a == b : AsciiLower(a) == AsciiLower(b);
    }
    if (same) return static_cast<std::int32_t>(i);
  }
  return -1;
}

void TStringList::SetCommaText(std::string_view Text) {
  std::vector<TFieldSpan> fields;
  SplitCommaText(Text, fields);
  Items_.clear();
  Items_.reserve(fields.size());
  for (const TFieldSpan& f : fields) {
    std::string s;
    AppendFieldText(Text, f, s);
    Items_.push_back(Item{std::move(s), 0});
  }
}

}  // namespace quorvix
