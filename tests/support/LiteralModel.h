// A deliberately plain model of the section reader and the report writer, kept
// close to the written rules rather than to speed: the file as a list of line
// strings, a section search that rescans from the top, one row split and
// decoded at a time, two passes per section. The differential test holds the
// real converter to it.
#pragma once

#include <string>
#include <vector>

namespace quorvix::model {

struct TModelOutcome {
  bool Succeeded = false;
  std::string Report;  // the report's bytes, when Succeeded
  std::string StdOut;  // what the reader prints on a malformed row
  // For a malformed row: "section "NAME", line N: F cells, expected C".
  std::string BadRow;
};

// Converts the bytes of a section file as if it were named InputPath.
TModelOutcome Convert(const std::string& FileBytes, const std::string& InputPath);

// The fields of one line by the comma-text rules, and one cell decoded.
std::vector<std::string> SplitCommaFields(const std::string& Line);
std::string DecodeCell(const std::string& Cell);

}  // namespace quorvix::model
