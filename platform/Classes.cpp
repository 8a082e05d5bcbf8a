#include "Classes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "CommaTextKernels.h"
#include "Cpu.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

using namespace detail;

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
    f.SymbolsAndQuote = TFieldSpan::Pack(Symbols, Quoted);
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

// The plain-line splitter over one kernel's blocks: ForEachPlainField into
// spans. Returns false, leaving Fields unfinished, at the first byte that
// needs the full rules.
struct TSplitPlainLine {
  template <typename TKernel>
  static bool Run(std::string_view Line, TFieldSpans& Fields) {
    struct TSink {
      TSpanWriter Out;
      void Room(std::size_t Count) { Out.MakeRoom(Count); }
      void Field(std::size_t Begin, std::size_t End, std::size_t Symbols) {
        Out.Put(Begin, End, Symbols, false);
      }
    } sink{TSpanWriter(Fields)};
    if (!ForEachPlainField<TKernel>(Line, sink)) return false;
    sink.Out.Finish();
    return true;
  }
};

// The same walk keeping only where each field ends.
struct TPlainEnds {
  template <typename TKernel>
  static bool Run(std::string_view Line, std::vector<std::size_t>& Ends) {
    struct TSink {
      std::vector<std::size_t>& Ends;
      void Room(std::size_t) {}
      void Field(std::size_t, std::size_t End, std::size_t) { Ends.push_back(End); }
    } sink{Ends};
    return ForEachPlainField<TKernel>(Line, sink);
  }
};

// Each path compiled whole for its instruction set.
#if QUORVIX_X86
template <typename TWalk, typename TOut>
QUORVIX_TARGET_SSE2 QUORVIX_FLATTEN bool WalkSse2(std::string_view Line, TOut& Out) {
  return TWalk::template Run<TSse2Kernel>(Line, Out);
}
template <typename TWalk, typename TOut>
QUORVIX_TARGET_AVX2 QUORVIX_FLATTEN bool WalkAvx2(std::string_view Line, TOut& Out) {
  return TWalk::template Run<TAvx2Kernel>(Line, Out);
}
#endif

// A plain-line walk (TWalk::Run) with the kernel of the instruction set in
// use. False without vectors, where the byte-by-byte rules are quicker than
// classifying blocks first.
template <typename TWalk, typename TOut>
bool WalkPlain(std::string_view Line, TOut& Out) {
#if QUORVIX_X86
  switch (Simd()) {
    case TSimd::Avx2:
      return WalkAvx2<TWalk>(Line, Out);
    case TSimd::Ssse3:
    case TSimd::Sse2:
      return WalkSse2<TWalk>(Line, Out);
    case TSimd::Scalar:
      break;
  }
#endif
  (void)Line;
  (void)Out;
  return false;
}

// The room to make at once for the fields of a long line, which may hold
// millions: one per comma, rather than growing the list step by step
// through fresh memory. 0 where Capacity does.
std::size_t RoomForFields(std::string_view Line, std::size_t Capacity) {
  if (Line.size() <= 65536 || Capacity >= Line.size() / 64) return 0;
  return static_cast<std::size_t>(std::count(Line.begin(), Line.end(), ',')) + 1;
}

}  // namespace

void TFieldSpans::Grow(std::size_t Count) {
  const std::size_t spans = std::max(Count, capacity() * 2);
  if (spans > SIZE_MAX / sizeof(TFieldSpan)) throw std::bad_alloc();
  TPageBlock room(spans * sizeof(TFieldSpan));
  if (Room_.Size() > 0) std::memcpy(room.Data(), Room_.Data(), Room_.Size());
  Room_ = std::move(room);
}

void SplitCommaText(std::string_view Line, TFieldSpans& Fields) {
  Fields.clear();
  if (const std::size_t room = RoomForFields(Line, Fields.capacity()); room > 0) {
    Fields.Reserve(room);
  }
  if (Line.empty() || WalkPlain<TSplitPlainLine>(Line, Fields)) return;
  SplitByTheRules(Line, Fields);
}

bool PlainFieldEnds(std::string_view Line, std::vector<std::size_t>& Ends) {
  Ends.clear();
  if (Line.empty()) return false;
  if (const std::size_t room = RoomForFields(Line, Ends.capacity()); room > 0) Ends.reserve(room);
  return WalkPlain<TPlainEnds>(Line, Ends);
}

void AppendFieldText(std::string_view Line, const TFieldSpan& Field, std::string& Out) {
  std::string_view raw = Line.substr(Field.Begin, Field.End - Field.Begin);
  if (!Field.Quoted()) {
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

std::size_t FieldTextSize(std::string_view Line, const TFieldSpan& Field, std::string& Scratch) {
  if (!Field.Quoted()) return Field.End - Field.Begin;
  Scratch.clear();
  AppendFieldText(Line, Field, Scratch);
  return Scratch.size();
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
