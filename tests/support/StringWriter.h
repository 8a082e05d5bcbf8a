// A report writer that keeps what it is given in memory, for tests and fuzz
// targets that need no file per run.
#pragma once

#include <string>
#include <string_view>

#include "Files.h"

namespace quorvix::test {

class TStringWriter final : public TBufferedWriter {
 public:
  void Commit() override {
    Flush();
    Committed = true;
  }
  // Drops what an earlier run left, keeping the string's memory.
  void Clear() {
    Flush();
    Text.clear();
    Committed = false;
  }

  std::string Text;
  bool Committed = false;

 private:
  void Put(std::string_view Bytes) override { Text.append(Bytes); }
};

}  // namespace quorvix::test
