// Arbitrary bytes as one cell through the lenient Base64 decoder, held to the
// literal model's decoding; the length the converter measures a column by
// must be the length it then writes, and the decoder that writes into the
// report's buffer must stay within that many bytes and the one it may
// overwrite.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Base64.h"
#include "Finding.h"
#include "LiteralModel.h"
#include "MimeHelpers.h"
#include "SimdPaths.h"

using quorvix::fuzz::Finding;

// QUORVIX_SIMD=scalar|sse2|ssse3|avx2 runs the kernels' path of that name.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvix::test::ForceSimdFromEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string cell(reinterpret_cast<const char*>(Data), Size);
  const std::string expected = quorvix::model::DecodeCell(cell);

  if (quorvix::test::MimeDecodeString(cell) != expected)
    Finding("MimeDecodeString differs from the model");
  if (quorvix::test::MimeDecodedLength(cell) != expected.size())
    Finding("MimeDecodedLength is not the decoding's length");
  if (quorvix::MimeLengthOfSymbols(quorvix::test::MimeSymbolCount(cell)) != expected.size())
    Finding("the symbol count gives another length");

  // A buffer of exactly the decoded length and the bytes the decoder may
  // overwrite: AddressSanitizer sees a byte written past it.
  const std::unique_ptr<char[]> out(new char[expected.size() + quorvix::kMimeDecodeSlack]);
  const char* end = quorvix::MimeDecodeTo(cell, out.get());
  if (end != out.get() + expected.size()) Finding("MimeDecodeTo ends elsewhere");
  if (!expected.empty() && std::memcmp(out.get(), expected.data(), expected.size()) != 0)
    Finding("MimeDecodeTo differs from the model");

  // A report line shows CR and LF as '|' and TAB as a blank.
  std::string shown = expected;
  for (char& c : shown) c = c == '\r' || c == '\n' ? '|' : c == '\t' ? ' ' : c;
  end = quorvix::MimeDecodeTo(cell, out.get(), quorvix::TMimeShow::ReportLine);
  if (end != out.get() + expected.size() ||
      (!shown.empty() && std::memcmp(out.get(), shown.data(), shown.size()) != 0))
    Finding("MimeDecodeTo differs from the model in a report line");

  std::string appended = "prefix";
  quorvix::MimeDecodeAppend(cell, appended);
  if (appended != "prefix" + expected) Finding("MimeDecodeAppend differs from the model");
  return 0;
}
