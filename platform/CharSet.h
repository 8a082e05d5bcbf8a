// The system's multi-byte character set, as file names and the command line
// use it: in a double-byte code page the second byte of a character may equal
// '\\', '.' or '"', and is none of them there.
#pragma once

namespace quorvix {

// Tells whether Byte starts a character of two bytes.
using TLeadByteTest = bool (*)(unsigned char Byte);

// The test for the system's code page; null where every such byte stands for
// itself (single-byte code pages and UTF-8).
TLeadByteTest SystemLeadByteTest();

}  // namespace quorvix
