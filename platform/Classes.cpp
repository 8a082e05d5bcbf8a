#include "Classes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ByteTables.h"
#include "Cpu.h"

#if QUORVIX_X86
#include <immintrin.h>
#endif

#include "Base64.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

// The bytes of comma text by what they do, the one definition every path of
// the splitter derives from. A blank separates fields like the comma but
// never makes an empty one; Base64 symbols are counted to know each cell's
// decoded length.
constexpr unsigned char kCommaByte = ',';
constexpr unsigned char kQuoteByte = '"';
constexpr bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32;
}

// One bit each, so that a loop tests several classes with one AND and
// counts symbols by adding the masked class.
enum TByteClass : std::uint8_t { kOrdinary = 0, kSymbol = 1, kComma = 2, kBlank = 4, kQuote = 8 };
constexpr unsigned kEndsPlainField = kComma | kBlank;

constexpr TByteClass ClassOf(unsigned char c) {
  if (c == kCommaByte) return kComma;
  if (c == kQuoteByte) return kQuote;
  if (IsBlank(c)) return kBlank;
  return IsMimeSymbol(c) ? kSymbol : kOrdinary;
}

constexpr detail::TByteTable MakeFieldClasses() {
  detail::TByteTable t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = ClassOf(static_cast<unsigned char>(c));
  return t;
}
constexpr detail::TByteTable kFieldClass = MakeFieldClasses();

inline TByteClass ClassAt(const unsigned char* s, std::size_t p) {
  return static_cast<TByteClass>(kFieldClass[s[p]]);
}

// Writes spans into a TFieldSpans without a growth check per span: the
// caller makes room for as many as a step can add.
class TSpanWriter {
 public:
  explicit TSpanWriter(TFieldSpans& Fields)
      : Fields_(Fields), Out_(Fields.data()), Room_(Fields.data() + Fields.capacity()) {}
  void MakeRoom(std::size_t More) {
    if (static_cast<std::size_t>(Room_ - Out_) >= More) return;
    const auto written = static_cast<std::size_t>(Out_ - Fields_.data());
    Out_ = Fields_.Reserve(written + More) + written;
    Room_ = Fields_.data() + Fields_.capacity();
  }
  void Put(std::size_t Begin, std::size_t End, std::size_t Symbols, bool Quoted) {
    TFieldSpan& f = *Out_++;
    f.Begin = Begin;
    f.End = End;
    f.Symbols = Symbols;
    f.Quoted = Quoted;
  }
  void Finish() { Fields_.resize(static_cast<std::size_t>(Out_ - Fields_.data())); }

 private:
  TFieldSpans& Fields_;
  TFieldSpan* Out_;
  TFieldSpan* Room_;
};

// Where a field's bytes lie and how many Base64 symbols they hold.
struct TFieldScan {
  std::size_t Begin;
  std::size_t End;
  std::size_t Symbols;
};

inline void SkipBlanks(const unsigned char* S, std::size_t N, std::size_t& P) {
  while (P < N && IsBlank(S[P])) ++P;
}

// The quoted field whose opening quote is S[P]. A quote ends it unless another
// quote follows directly; P ends past the closing quote.
inline TFieldScan ScanQuotedField(const unsigned char* S, std::size_t N, std::size_t& P) {
  TFieldScan field{++P, 0, 0};
  while (P < N) {
    const unsigned char c = S[P];
    if (c == kQuoteByte) {
      if (P + 1 < N && S[P + 1] == kQuoteByte) {
        P += 2;
        continue;
      }
      break;
    }
    field.Symbols += static_cast<std::size_t>(kFieldClass[c] & kSymbol);
    ++P;
  }
  field.End = P;
  if (P < N) ++P;  // the closing quote
  return field;
}

// The unquoted field at S[P], up to the first byte that ends a plain field.
inline TFieldScan ScanPlainField(const unsigned char* S, std::size_t N, std::size_t& P) {
  TFieldScan field{P, 0, 0};
  for (; P < N; ++P) {
    const unsigned char k = kFieldClass[S[P]];
    if (k & kEndsPlainField) break;
    field.Symbols += k & kSymbol;
  }
  field.End = P;
  return field;
}

// The full rules, byte by byte: quoted fields, blanks, every corner.
void SplitByTheRules(std::string_view Line, TFieldSpans& Fields) {
  TSpanWriter out(Fields);
  const auto* const s = reinterpret_cast<const unsigned char*>(Line.data());
  const std::size_t n = Line.size();
  std::size_t p = 0;
  SkipBlanks(s, n, p);
  while (p < n) {
    out.MakeRoom(2);
    const bool quoted = s[p] == kQuoteByte;
    const TFieldScan field = quoted ? ScanQuotedField(s, n, p) : ScanPlainField(s, n, p);
    out.Put(field.Begin, field.End, field.Symbols, quoted);
    SkipBlanks(s, n, p);
    if (p < n && s[p] == kCommaByte) {
      // A comma that ends the line leaves an empty last field.
      if (p + 1 == n) out.Put(n, n, 0, false);
      ++p;
      SkipBlanks(s, n, p);
    }
  }
  out.Finish();
}

// A line without blanks, control bytes or quotes (the usual data row) splits
// at every comma and nowhere else. Its kernels classify a block of bytes at a
// time into bit masks, bit i for byte i of the block; the splitter takes 64
// bytes at a step, a kernel's blocks side by side.
struct TBlockMasks {
  std::uint64_t Special;  // blanks and quotes: the line needs the full rules
  std::uint64_t Comma;
  std::uint64_t Symbol;
};

// The scalar kernel, also the one for a line shorter than a step: Count
// bytes (at most 64) by the table.
inline TBlockMasks ClassifyScalar(const unsigned char* s, std::size_t Count) {
  TBlockMasks m{0, 0, 0};
  for (std::size_t i = 0; i < Count; ++i) {
    const TByteClass k = ClassAt(s, i);
    m.Special |= std::uint64_t{k == kBlank || k == kQuote} << i;
    m.Comma |= std::uint64_t{k == kComma} << i;
    m.Symbol |= std::uint64_t{k == kSymbol} << i;
  }
  return m;
}

// Set bits of a mask; few are set, and the scalar and SSE2 builds do not
// assume a population-count instruction.
inline std::size_t BitCount(std::uint64_t Mask) {
  std::size_t n = 0;
  for (; Mask; Mask &= Mask - 1) ++n;
  return n;
}

#if QUORVIX_X86

// SSE2 has no byte shuffle: it tests each class as runs of byte values,
// (x - First) <= (Last - First) unsigned, with the runs read off the table.
template <TByteClass Class>
inline constexpr auto kRuns = detail::MakeRuns<detail::RunCount(kFieldClass, Class)>(kFieldClass,
                                                                                     Class);

template <TByteClass Class>
QUORVIX_TARGET_SSE2 inline __m128i InClassSse2(__m128i x) {
  __m128i in = _mm_setzero_si128();
  for (const detail::TByteRun run : kRuns<Class>) {
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(run.First)));
    const __m128i span = _mm_set1_epi8(static_cast<char>(run.Last - run.First));
    in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(d, span), d));
  }
  return in;
}

QUORVIX_TARGET_SSE2 inline std::uint32_t Bits(__m128i x) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(x));
}

// A line shorter than a block is read as the whole block from its start when
// that block lies within one page (BlockWithinPage); the bytes past the
// line's end are masked off.
struct TSse2Kernel {
  static constexpr std::size_t kWidth = 16;
  using TBlock = __m128i;
  QUORVIX_TARGET_SSE2 static TBlock Load(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  }
  QUORVIX_TARGET_SSE2 QUORVIX_PAST_THE_END static TBlock LoadPastTheEnd(const unsigned char* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks ClassifyBlock(TBlock x) {
    return TBlockMasks{Bits(_mm_or_si128(InClassSse2<kBlank>(x), InClassSse2<kQuote>(x))),
                       Bits(InClassSse2<kComma>(x)), Bits(InClassSse2<kSymbol>(x))};
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks Classify(const unsigned char* s) {
    return ClassifyBlock(Load(s));
  }
  QUORVIX_TARGET_SSE2 static TBlockMasks ClassifyPastTheEnd(const unsigned char* s) {
    return ClassifyBlock(LoadPastTheEnd(s));
  }
  static std::size_t Count(std::uint64_t Mask) { return BitCount(Mask); }
};

// AVX2 looks the classes up by nibbles (see ByteTables.h): 1 for a blank or
// a quote, 2 for the comma, 3 for a symbol.
constexpr detail::TByteTable MakeVectorClasses() {
  detail::TByteTable t{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto k = kFieldClass[c];
    t[c] = k == kBlank || k == kQuote ? 1 : k == kComma ? 2 : k == kSymbol ? 3 : 0;
  }
  return t;
}
constexpr detail::TByteTable kVectorClassTable = MakeVectorClasses();
constexpr detail::TNibbleClasses<3> kVectorClasses =
    detail::MakeNibbleClasses<3>(kVectorClassTable);
constexpr bool NibblesAgreeWithTheTable() {
  for (unsigned c = 0; c < 256; ++c) {
    if (kVectorClasses.ClassOf(static_cast<unsigned char>(c)) != kVectorClassTable[c]) return false;
  }
  return true;
}
static_assert(NibblesAgreeWithTheTable());

QUORVIX_TARGET_AVX2 inline std::uint32_t InClassAvx2(__m256i Bits, std::uint8_t Mask) {
  const __m256i none = _mm256_cmpeq_epi8(
      _mm256_and_si256(Bits, _mm256_set1_epi8(static_cast<char>(Mask))), _mm256_setzero_si256());
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
}

struct TAvx2Kernel {
  static constexpr std::size_t kWidth = 32;
  // The low and the high nibble of each byte pick its class bits from the
  // two sixteen-entry tables (pshufb in each half); their AND holds the bits
  // of its class.
  using TBlock = __m256i;
  QUORVIX_TARGET_AVX2 static TBlock Load(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  QUORVIX_TARGET_AVX2 QUORVIX_PAST_THE_END static TBlock LoadPastTheEnd(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks Classify(const unsigned char* s) {
    return ClassifyBlock(Load(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks ClassifyPastTheEnd(const unsigned char* s) {
    return ClassifyBlock(LoadPastTheEnd(s));
  }
  QUORVIX_TARGET_AVX2 static TBlockMasks ClassifyBlock(TBlock x) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kVectorClasses.Low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kVectorClasses.High.data())));
    const __m256i bits = _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble)));
    return TBlockMasks{InClassAvx2(bits, kVectorClasses.Mask[0]),
                       InClassAvx2(bits, kVectorClasses.Mask[1]),
                       InClassAvx2(bits, kVectorClasses.Mask[2])};
  }
  QUORVIX_TARGET_AVX2 static std::size_t Count(std::uint64_t Mask) {
    return static_cast<std::size_t>(__builtin_popcountll(Mask));
  }
};

#endif

// The Count bytes from S (up to 64), as the kernel's blocks classify them;
// the last block may reach past them.
template <typename TKernel, bool PastTheEnd>
inline TBlockMasks ClassifyStep(const unsigned char* s, std::size_t Count = 64) {
  TBlockMasks m{0, 0, 0};
  for (std::size_t i = 0; i < Count; i += TKernel::kWidth) {
    const TBlockMasks b =
        PastTheEnd ? TKernel::ClassifyPastTheEnd(s + i) : TKernel::Classify(s + i);
    m.Special |= b.Special << i;
    m.Comma |= b.Comma << i;
    m.Symbol |= b.Symbol << i;
  }
  return m;
}

// The plain-line splitter over one kernel's blocks, 64 bytes at a step.
// Returns false, leaving Fields unfinished, at the first byte that needs the
// full rules.
template <typename TKernel>
inline bool SplitPlainLine(std::string_view Line, TFieldSpans& Fields) {
  constexpr std::size_t kStep = 64;
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  const auto* const s = reinterpret_cast<const unsigned char*>(Line.data());
  const std::size_t n = Line.size();
  TSpanWriter out(Fields);
  std::size_t begin = 0;
  std::size_t others = 0;  // bytes of the current field that are not symbols
  // The bytes of the step at Base whose bits are in Keep: a field ends at
  // each comma, its symbols its length less the others before the comma.
  const auto take = [&](const TBlockMasks& Block, std::uint64_t Keep, std::size_t Base) {
    if (Block.Special & Keep) return false;
    std::uint64_t commas = Block.Comma & Keep;
    std::uint64_t rest = ~(Block.Symbol | Block.Comma) & Keep;
    out.MakeRoom(kStep);
    while (commas) {
      const auto at = static_cast<unsigned>(__builtin_ctzll(commas));
      // The bits up to the comma: its own, which rest lacks, and those below.
      const std::uint64_t upTo = commas ^ (commas - 1);
      others += TKernel::Count(rest & upTo);
      out.Put(begin, Base + at, Base + at - begin - others, false);
      others = 0;
      begin = Base + at + 1;
      rest &= ~upTo;
      commas &= commas - 1;
    }
    others += TKernel::Count(rest);
    return true;
  };
  std::size_t p = 0;
  for (; p + kStep <= n; p += kStep) {
    if (!take(ClassifyStep<TKernel, false>(s + p), kAll, p)) return false;
  }
  // The last bytes: in a line of a step or more the last step again, keeping
  // only the unseen bytes; in a shorter one, its step when that lies within a
  // page, else the bytes by the table.
  if (p < n && n >= kStep) {
    if (!take(ClassifyStep<TKernel, false>(s + n - kStep), kAll << (p - (n - kStep)), n - kStep)) {
      return false;
    }
  } else if (p < n) {
    // The blocks that hold the line: the first one or more.
    const std::size_t blocks = (n + TKernel::kWidth - 1) / TKernel::kWidth * TKernel::kWidth;
    const TBlockMasks block =
        BlockWithinPage(s, blocks) ? ClassifyStep<TKernel, true>(s, n) : ClassifyScalar(s, n);
    if (!take(block, kAll >> (kStep - n), 0)) return false;
  }
  out.MakeRoom(1);
  out.Put(begin, n, n - begin - others, false);
  out.Finish();
  return true;
}

// Each path compiled whole for its instruction set. Without vectors the
// byte-by-byte rules are quicker than classifying blocks first.
#if QUORVIX_X86
QUORVIX_TARGET_SSE2 __attribute__((flatten)) bool SplitPlainLineSse2(std::string_view Line,
                                                                     TFieldSpans& Fields) {
  return SplitPlainLine<TSse2Kernel>(Line, Fields);
}
QUORVIX_TARGET_AVX2 __attribute__((flatten)) bool SplitPlainLineAvx2(std::string_view Line,
                                                                     TFieldSpans& Fields) {
  return SplitPlainLine<TAvx2Kernel>(Line, Fields);
}
#endif

bool SplitPlain(std::string_view Line, TFieldSpans& Fields) {
#if QUORVIX_X86
  switch (Simd()) {
    case TSimd::Avx2:
      return SplitPlainLineAvx2(Line, Fields);
    case TSimd::Ssse3:
    case TSimd::Sse2:
      return SplitPlainLineSse2(Line, Fields);
    case TSimd::Scalar:
      break;
  }
#endif
  (void)Line;
  (void)Fields;
  return false;
}

}  // namespace

void SplitCommaText(std::string_view Line, TFieldSpans& Fields) {
  Fields.clear();
  // A long line may hold millions of fields: room for one per comma at once,
  // rather than growing the list step by step through fresh memory.
  if (Line.size() > 65536 && Fields.capacity() < Line.size() / 64) {
    Fields.Reserve(static_cast<std::size_t>(std::count(Line.begin(), Line.end(), ',')) + 1);
  }
  if (Line.empty() || SplitPlain(Line, Fields)) return;
  SplitByTheRules(Line, Fields);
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
  TFieldSpans fields;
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
