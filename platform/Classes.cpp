#include "Classes.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

inline bool IsBlank(unsigned char c) {
  return c >= 1 && c <= 32;
}

inline unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

void SplitCommaText(std::string_view Line, std::vector<TFieldSpan>& Fields) {
  Fields.clear();
  const std::size_t n = Line.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(Line[i]); };
  std::size_t p = 0;
  while (p < n && IsBlank(at(p))) ++p;
  while (p < n) {
    TFieldSpan field;
    if (Line[p] == '"') {
      field.Quoted = true;
      field.Begin = ++p;
      // A quote ends the field unless another quote follows it directly.
      while (p < n) {
        if (Line[p] == '"') {
          if (p + 1 < n && Line[p + 1] == '"') {
            p += 2;
            continue;
          }
          break;
        }
        ++p;
      }
      field.End = p;
      if (p < n) ++p;  // the closing quote
    } else {
      field.Begin = p;
      while (p < n && !IsBlank(at(p)) && Line[p] != ',') ++p;
      field.End = p;
    }
    Fields.push_back(field);
    while (p < n && IsBlank(at(p))) ++p;
    if (p < n && Line[p] == ',') {
      if (p + 1 == n) Fields.push_back(TFieldSpan{n, n, false});
      do {
        ++p;
      } while (p < n && IsBlank(at(p)));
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

TLineList::TLineList() {
  Index(std::string_view());
}

TLineList::TLineList(std::string Text) {
  SetText(std::move(Text));
}

TLineList::~TLineList() = default;

void TLineList::LoadFromFile(const std::string& FileName) {
  TFileContent content = ReadFileContent(FileName);
  Text_.clear();
  File_ = std::move(content);
  Index(File_.View());
}

void TLineList::SetText(std::string Text) {
  File_ = TFileContent();
  Text_ = std::move(Text);
  Index(Text_);
}

void TLineList::Index(std::string_view Text) {
  Data_ = Text.data();
  Starts_.clear();
  WideStarts_.clear();
  const char* const base = Text.data();
  const std::size_t n = Text.size();
  Wide_ = n > std::numeric_limits<std::uint32_t>::max();
  const auto add = [&](std::size_t Start) {
    if (Wide_) {
      WideStarts_.push_back(Start);
    } else {
      Starts_.push_back(static_cast<std::uint32_t>(Start));
    }
  };
  if (n > 0) add(0);
  // Every CR and every LF ends a line, except the LF of a CR LF pair, and the
  // first NUL ends the text. They are found sixteen bytes at a time; Skip is
  // the end of the last line end, which passes over such an LF.
  std::size_t skip = 0;
  const auto lineEnd = [&](std::size_t At) {
    if (At < skip) return;
    std::size_t next = At + 1;
    if (base[At] == '\r' && next < n && base[next] == '\n') ++next;
    skip = next;
    if (next < n) add(next);
  };
  std::size_t end = n;
  std::size_t p = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  for (; p + 16 <= n && end == n; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, nul))));
    while (mask) {
      const std::size_t at = p + static_cast<unsigned>(__builtin_ctz(mask));
      if (base[at] == '\0') {
        end = at;
        break;
      }
      lineEnd(at);
      mask &= mask - 1;
    }
  }
#endif
  for (; p < n && end == n; ++p) {
    if (base[p] == '\0') {
      end = p;
    } else if (base[p] == '\r' || base[p] == '\n') {
      lineEnd(p);
    }
  }
  // A line end right before the NUL started a line that is not there.
  if (Wide_) {
    while (!WideStarts_.empty() && WideStarts_.back() >= end) WideStarts_.pop_back();
  } else {
    while (!Starts_.empty() && Starts_.back() >= end) Starts_.pop_back();
  }
  add(end);
  const std::size_t lines = (Wide_ ? WideStarts_.size() : Starts_.size()) - 1;
  if (lines > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    Starts_.assign(1, 0);
    WideStarts_.clear();
    Wide_ = false;
    Text_.clear();
    File_ = TFileContent();
    Data_ = nullptr;
    throw EInOutError("too many lines");
  }
}

}  // namespace quorvix
