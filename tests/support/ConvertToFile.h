// The conversion of an opened source into a report file, for the tests that
// feed the conversion a source of their own (one that changes between reads,
// say) and look at the file it leaves.
#pragma once

#include <string>

#include "CsvData.h"
#include "Files.h"
#include "InputFile.h"

namespace quorvix::test {

// As ConvertFileWithSectionsToFormattedFile does once it has opened the input.
inline TConvertOutcome ConvertSectionsToFormattedFile(TByteSource& Input,
                                                      const std::string& InputPath,
                                                      const std::string& OutputPath) {
  TAtomicFileWriter out(OutputPath, TReplaceOptions{.DeferFailures = true});
  return ConvertSectionsToReport(Input, InputPath, out);
}

}  // namespace quorvix::test
