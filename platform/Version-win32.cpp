/*
 * Finds the running executable's path, loads its version resource into memory and looks each key
 * up in one string table. A step that fails returns the strings filled so far, which are all still
 * empty before the final loop.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Version.h"

namespace quorvix {

namespace {

// Keeps leading zeros, which the table's name needs: 0x409 gives "0409".
std::string Hex4(unsigned Value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", Value & 0xFFFFu);
  return buf;
}

}  // namespace

std::vector<std::string> ReadExecutableVersionStrings(const std::vector<std::string_view>& Keys) {
  std::vector<std::string> values(Keys.size());
  char path[MAX_PATH + 1] = {};
  const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means that the path was cut short.
  if (length == 0 || length >= MAX_PATH) return values;
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return values;
  std::vector<char> block(size);
  if (!::GetFileVersionInfoA(path, handle, size, block.data())) return values;
  void* translation = nullptr;
  UINT translationLength = 0;
  if (!::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation,
                        &translationLength) ||
      translation == nullptr || translationLength < 4) {
    return values;
  }
  // Only the first (language, code page) pair is read.
  const WORD* pair = static_cast<const WORD*>(translation);
  // Language first, then code page: 0x0409 and 0x04E4 give "\StringFileInfo\040904E4\".
  const std::string prefix = "\\StringFileInfo\\" + Hex4(pair[0]) + Hex4(pair[1]) + "\\";
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    const std::string subBlock = prefix + std::string(Keys[i]);
    // Will point into block, so the text is copied while block lives.
    void* text = nullptr;
    UINT textLength = 0;
    if (::VerQueryValueA(block.data(), subBlock.c_str(), &text, &textLength) && text) {
      // The text ends at its NUL; the reported length plays no part.
      values[i] = static_cast<const char*>(text);
    }
  }
  return values;
}

}  // namespace quorvix
