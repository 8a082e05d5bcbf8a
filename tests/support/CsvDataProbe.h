// What the tests look at inside the section reader beyond its interface.
#pragma once

#include "CsvData.h"

namespace quorvix {

struct TCsvDataProbe {
  // Whether the current row is decoded already, so that Value costs nothing.
  static bool ValuesDecoded(const TCsvData& Data) { return Data.ValuesDecoded_; }
};

}  // namespace quorvix
