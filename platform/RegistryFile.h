// The registry text format "REGEDIT4": one root key's keys and values as a
// person can read them and as the system's registry editor imports them.
// Used as the store of the registry on systems that have none.
//
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\Software\Maker]
//   "Name"="text"                   no control bytes, \ and " escaped by a backslash
//   "Odd"=hex(1):41,09,42,00        any other REG_SZ, its NUL included
//   "Count"=dword:0000002a
//   "Blob"=hex:00,01,ff             long lists wrap after ",\" onto lines indented
//   "Other"=hex(7):61,00,00         by two blanks; any other type as hex(N)
//
// Lines end with CR LF; a blank line follows every key. Key and value names
// compare without regard to ASCII letter case and keep their first spelling.
// A dword takes exactly 8 digits and a hex byte exactly 2, and the last line
// ends in a line break like every other: a file cut short is refused rather
// than read as other values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix {

struct TRegistryFileValue {
  std::string Name;  // empty for the key's default value, written as @
  std::uint32_t Type = 0;
  std::string Data;
};

struct TRegistryFileKey {
  std::string Path;  // below the root key, levels joined by '\'; empty for the root itself
  std::vector<TRegistryFileValue> Values;
};

class TRegistryFile {
 public:
  // Keys in file order.
  std::vector<TRegistryFileKey> Keys;

  // Index of the key, or -1.
  std::ptrdiff_t FindKey(std::string_view Path) const;
  // Adds Path and every missing level above it, each after its parent's
  // subtree, and returns the index of Path. Levels that exist keep their
  // spelling.
  std::size_t AddKey(std::string_view Path);

  static TRegistryFileValue* FindValue(TRegistryFileKey& Key, std::string_view Name);
};

// Equal without regard to ASCII letter case.
bool SameRegName(std::string_view A, std::string_view B);

// Reads Text as the file of root key RootName. On failure returns false with
// Error naming the line ("line 3: ...") and leaves Out unspecified.
bool ParseRegistryFile(std::string_view Text, std::string_view RootName, TRegistryFile& Out,
                       std::string& Error);

// The text of File as the file of root key RootName.
std::string FormatRegistryFile(const TRegistryFile& File, std::string_view RootName);

}  // namespace quorvix
