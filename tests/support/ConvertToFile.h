// The conversion of an opened source into a report file, for the tests that
// feed the conversion a source of their own (one that changes between reads,
// say) and look at the file it leaves.
#pragma once

#include <string>

#include "CsvData.h"
#include "Files.h"
#include "InputFile.h"

namespace quorvix::test {

// As ConvertFileWithSectionsToFormattedFile does once it has opened the input;
// with a layout of the rows given, that one instead of the input size's.
inline TConvertOutcome ConvertSectionsToFormattedFile(TByteSource& Input,
                                                      const std::string& InputPath,
                                                      const std::string& OutputPath) {
  TAtomicFileWriter out(OutputPath, TReplaceOptions{.DeferFailures = true});
  return ConvertSectionsToReport(Input, InputPath, out);
}
inline TConvertOutcome ConvertSectionsToFormattedFile(TByteSource& Input,
                                                      const std::string& InputPath,
                                                      const std::string& OutputPath,
                                                      const TRowLayout& Layout) {
  TAtomicFileWriter out(OutputPath, TReplaceOptions{.DeferFailures = true});
  return ConvertSectionsToReport(Input, InputPath, out, Layout);
}

// The ways the conversion tests run a conversion: on one thread, and on two
// (each reading the input on its own), there also with the rows written by
// both threads in turn, each with a name for a test's trace.
struct TNamedLayout {
  const char* Name;
  TRowLayout Layout;
};
inline constexpr TNamedLayout kRowLayouts[] = {
    {"one thread", TRowLayout{}},
    {"two threads", TRowLayout{.TwoThreads = true}},
    {"two threads, rows split, sections handed over at every empty line",
     TRowLayout{
         .TwoThreads = true, .ChunkBytes = 256, .AlternateChunks = true, .HandOverBytes = 1}},
};

}  // namespace quorvix::test
