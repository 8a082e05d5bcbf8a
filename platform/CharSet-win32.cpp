#include <windows.h>

#include "CharSet.h"

namespace quorvix {

namespace {

// The ANSI code page the A functions use, which may change while the program
// runs, so it is asked for every byte.
bool IsAnsiLeadByte(unsigned char Byte) {
  return ::IsDBCSLeadByte(Byte) != 0;
}

}  // namespace

TLeadByteTest SystemLeadByteTest() {
  return &IsAnsiLeadByte;
}

}  // namespace quorvix
