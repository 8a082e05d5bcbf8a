#include "CharSet.h"

namespace quorvix {

// File names are bytes here, and UTF-8 keeps ASCII bytes out of its
// multi-byte characters.
TLeadByteTest SystemLeadByteTest() {
  return nullptr;
}

}  // namespace quorvix
