// The splitter and the decoder read a short input as a whole vector block
// when that block stays within the input's page: an input that ends just
// before an unmapped page must neither fault nor come out differently.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base64.h"
#include "Classes.h"
#include "SimdPaths.h"

namespace quorvix {
namespace {

struct TSpan {
  std::size_t Begin, End;
  std::uint64_t Symbols;
  bool operator==(const TSpan&) const = default;
};

std::vector<TSpan> Split(std::string_view Line) {
  TFieldSpans fields;
  SplitCommaText(Line, fields);
  std::vector<TSpan> spans;
  for (const TFieldSpan& f : fields) spans.push_back({f.Begin, f.End, f.Symbols()});
  return spans;
}

// A page of memory followed by one that may not be read.
class TPageBeforeAHole {
 public:
  TPageBeforeAHole() {
    void* map = mmap(nullptr, 2 * Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    Bytes = static_cast<char*>(map);
    if (mprotect(Bytes + Size, Size, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  }
  ~TPageBeforeAHole() { munmap(Bytes, 2 * Size); }
  TPageBeforeAHole(const TPageBeforeAHole&) = delete;
  TPageBeforeAHole& operator=(const TPageBeforeAHole&) = delete;

  const std::size_t Size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  char* Bytes = nullptr;
};

TEST(CommaTextPage, ShortLinesBeforeAnUnmappedPageSplitAsByTheTable) {
  TPageBeforeAHole hole;
  const std::size_t page = hole.Size;
  char* const bytes = hole.Bytes;
  const std::string text =
      "QQ==,Qg== ,x,\"q\",,Qw==ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef,ghij==,klmnopqrstuvwxyz,0123,4567";
  for (const TSimd path : test::SimdPaths()) {
    SCOPED_TRACE(std::string(SimdName(path)));
    // Lines of up to 72 bytes (a step of the splitter and more) ending at
    // each of the last 72 bytes of the page.
    for (std::size_t length = 1; length <= 72; ++length) {
      for (std::size_t end = page - 72; end <= page; ++end) {
        if (end < length) continue;
        char* const line = bytes + end - length;
        std::memcpy(line, text.data() + (end % 7), length);
        const std::string_view view(line, length);
        const std::vector<TSpan> got = [&] {
          test::TForcedSimd forced(path);
          return Split(view);
        }();
        test::TForcedSimd scalar(TSimd::Scalar);
        ASSERT_EQ(Split(view), got) << "length " << length << ", ending " << (page - end)
                                    << " bytes before the unmapped page";
      }
    }
  }
}

std::string DecodedOn(TSimd Path, std::string_view Cell, TMimeShow Show) {
  test::TForcedSimd forced(Path);
  char out[32 + kMimeDecodeSlack];
  return std::string(out, static_cast<std::size_t>(MimeDecodeTo(Cell, out, Show) - out));
}

// Cells of every short length, plain and with bytes outside the alphabet,
// ending at each of the last bytes before the hole, in both output forms.
TEST(CellDecoderPage, CellsBeforeAnUnmappedPageDecodeAsByTheScalarRule) {
  TPageBeforeAHole hole;
  const std::string plain =
      "TWFu"
      "aXMg"
      "ZGlz"
      "dGlu"
      "Z3Vp"
      "c2hl"
      "ZA==";
  const std::string odd =
      "TW=Fu a\nXM-gZ"
      "Glz=dGlu"
      "Z3V\"pc2hl"
      "ZA==";
  for (const TSimd path : test::SimdPaths()) {
    SCOPED_TRACE(std::string(SimdName(path)));
    for (const std::string* text : {&plain, &odd}) {
      for (std::size_t length = 0; length <= 20; ++length) {
        for (std::size_t end = hole.Size - 20; end <= hole.Size; ++end) {
          char* const cell = hole.Bytes + end - length;
          std::memcpy(cell, text->data() + text->size() - length, length);
          const std::string_view view(cell, length);
          for (const TMimeShow show : {TMimeShow::Bytes, TMimeShow::ReportLine}) {
            ASSERT_EQ(DecodedOn(TSimd::Scalar, view, show), DecodedOn(path, view, show))
                << "cell '" << view << "', ending " << (hole.Size - end)
                << " bytes before the unmapped page";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvix
