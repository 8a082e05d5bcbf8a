// The splitter reads a line shorter than a vector block as the whole block
// when that block stays within the line's page: a line that ends just before
// an unmapped page must neither fault nor split differently.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Classes.h"
#include "SimdPaths.h"

namespace quorvix {
namespace {

struct TSpan {
  std::size_t Begin, End, Symbols;
  bool operator==(const TSpan&) const = default;
};

std::vector<TSpan> Split(std::string_view Line) {
  TFieldSpans fields;
  SplitCommaText(Line, fields);
  std::vector<TSpan> spans;
  for (const TFieldSpan& f : fields) spans.push_back({f.Begin, f.End, f.Symbols});
  return spans;
}

TEST(CommaTextPage, ShortLinesBeforeAnUnmappedPageSplitAsByTheTable) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, map);
  auto* const bytes = static_cast<char*>(map);
  ASSERT_EQ(0, mprotect(bytes + page, page, PROT_NONE));
  const std::string text = "QQ==,Qg== ,x,\"q\",,Qw==ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";
  for (const TSimd path : test::SimdPaths()) {
    SCOPED_TRACE(std::string(SimdName(path)));
    // Lines of up to 40 bytes ending at each of the last 40 bytes of the page.
    for (std::size_t length = 1; length <= 40; ++length) {
      for (std::size_t end = page - 40; end <= page; ++end) {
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
  munmap(map, 2 * page);
}

}  // namespace
}  // namespace quorvix
