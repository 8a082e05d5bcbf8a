// Feeds arbitrary bytes, as a section file, through the converter (on one
// thread, and on two in small batches) and checks the outcome against the
// literal model: same success or failure, the same report bytes, the same
// malformed row. Any difference or sanitizer report is a finding. Everything
// stays in memory: no file is made for an input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "CsvData.h"
#include "Finding.h"
#include "InputFile.h"
#include "LiteralModel.h"
#include "MemorySource.h"
#include "SimdPaths.h"
#include "StringWriter.h"

using quorvix::fuzz::Finding;

// QUORVIX_SIMD=scalar|sse2|ssse3|avx2 runs the kernels' path of that name.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvix::test::ForceSimdFromEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const bool quiet = [] {
    // The bad-row line goes to standard output; keep the fuzzer's log readable.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)quiet;
  static quorvix::test::TStringWriter out;

  const std::string name = "in.txt";
  quorvix::test::TMemorySource in(std::string(reinterpret_cast<const char*>(Data), Size), name);
  const quorvix::model::TModelOutcome expected = quorvix::model::Convert(in.Bytes(), name);
  // As the program converts an input this small (one thread), and on two
  // threads, also with each section's rows written by both in turn, in
  // chunks of a few rows, and the sections handed over at every empty line
  // (the heading's count guessed, and where it is in doubt, the text's
  // second half indexed by the writer); one worker serves every input.
  static quorvix::TWorker worker;
  const quorvix::TRowLayout layouts[] = {quorvix::RowLayoutFor(Size),
                                         quorvix::TRowLayout{.TwoThreads = true, .Worker = &worker},
                                         quorvix::TRowLayout{.TwoThreads = true,
                                                             .ChunkBytes = 1 + Size % 64,
                                                             .AlternateChunks = true,
                                                             .HandOverBytes = 1,
                                                             .HoldForSplit = true,
                                                             .Worker = &worker}};
  for (const quorvix::TRowLayout& layout : layouts) {
    out.Clear();
    const quorvix::TConvertOutcome got = quorvix::ConvertSectionsToReport(in, name, out, layout);
    const std::string how = layout.AlternateChunks ? "two threads, rows in turn: "
                            : layout.TwoThreads    ? "two threads: "
                                                   : "one thread: ";
    if (expected.Succeeded != got.Succeeded) {
      Finding(how + "outcome differs: model " + std::to_string(expected.Succeeded) +
              ", converter " + std::to_string(got.Succeeded) + " (" + got.Error + ")");
    }
    if (got.Succeeded) {
      if (!out.Committed) Finding(how + "a successful conversion did not commit its report");
      if (out.Text != expected.Report) Finding(how + "report differs from the model's");
    } else if (got.Error != name + ": " + expected.BadRow) {
      Finding(how + "failure differs: model '" + expected.BadRow + "', converter '" + got.Error +
              "'");
    }
  }
  return 0;
}
