// Arbitrary bytes as a settings store file. What parses is written and
// parsed again: the same keys and values, and the same text when written
// once more. What does not parse is refused with the line it stopped at.
#include <cstdint>
#include <string>
#include <string_view>

#include "Finding.h"
#include "RegistryFile.h"

using quorvix::fuzz::Finding;

namespace {

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

void ExpectSame(const quorvix::TRegistryFile& A, const quorvix::TRegistryFile& B) {
  if (A.Keys.size() != B.Keys.size()) Finding("another number of keys after writing");
  for (std::size_t k = 0; k < A.Keys.size(); ++k) {
    const quorvix::TRegistryFileKey& a = A.Keys[k];
    const quorvix::TRegistryFileKey& b = B.Keys[k];
    if (a.Path != b.Path) Finding("key " + std::to_string(k) + " has another path");
    if (a.Values.size() != b.Values.size())
      Finding("key " + std::to_string(k) + " has another number of values");
    for (std::size_t v = 0; v < a.Values.size(); ++v) {
      if (a.Values[v].Name != b.Values[v].Name || a.Values[v].Type != b.Values[v].Type ||
          a.Values[v].Data != b.Values[v].Data) {
        Finding("value " + std::to_string(v) + " of key " + std::to_string(k) + " changed");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  quorvix::TRegistryFile file;
  std::string error;
  if (!quorvix::ParseRegistryFile(text, kRoot, file, error)) {
    if (error.rfind("line ", 0) != 0) Finding("a refusal that names no line: " + error);
    return 0;
  }
  for (std::size_t k = 0; k < file.Keys.size(); ++k) {
    if (file.FindKey(file.Keys[k].Path) != static_cast<std::ptrdiff_t>(k))
      Finding("key " + std::to_string(k) + " is not found by its path");
  }
  const std::string written = quorvix::FormatRegistryFile(file, kRoot);
  quorvix::TRegistryFile again;
  if (!quorvix::ParseRegistryFile(written, kRoot, again, error))
    Finding("the written file does not parse: " + error);
  ExpectSame(file, again);
  if (quorvix::FormatRegistryFile(again, kRoot) != written)
    Finding("written twice, the text differs");
  return 0;
}
