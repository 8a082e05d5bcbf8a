// Arbitrary bytes as one line through the comma-text splitter, held to the
// literal model's rules: the same fields with the same text, and the string
// list that the header row goes through agreeing with both.
#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"
#include "Finding.h"
#include "LiteralModel.h"
#include "SimdPaths.h"

using quorvix::fuzz::Finding;

// QUORVIX_SIMD=scalar|sse2|ssse3|avx2 runs the kernels' path of that name.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvix::test::ForceSimdFromEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string line(reinterpret_cast<const char*>(Data), Size);
  const std::vector<std::string> expected = quorvix::model::SplitCommaFields(line);

  quorvix::TFieldSpans spans;
  quorvix::SplitCommaText(line, spans);
  if (spans.size() != expected.size())
    Finding(std::to_string(spans.size()) + " fields, the model has " +
            std::to_string(expected.size()));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].Begin > spans[i].End || spans[i].End > line.size())
      Finding("field " + std::to_string(i) + " lies outside the line");
    std::string text;
    quorvix::AppendFieldText(line, spans[i], text);
    if (text != expected[i]) Finding("field " + std::to_string(i) + " differs from the model's");
  }

  quorvix::TStringList list(true);
  list.SetCommaText(line);
  if (static_cast<std::size_t>(list.Count()) != expected.size())
    Finding("the string list has another number of fields");
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    if (list[i] != expected[static_cast<std::size_t>(i)])
      Finding("string list item " + std::to_string(i) + " differs from the model's");
  }
  return 0;
}
