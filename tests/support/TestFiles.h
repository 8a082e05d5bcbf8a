// Scratch folders and whole-file reads and writes for every kind of test:
// in-process, child-process and the Windows build's under Wine. Portable: only
// the standard library and GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace quorvix::test {

// Asks for a scratch folder that every user may write, for a child run with
// dropped privileges.
struct TOpenToEveryone {};
inline constexpr TOpenToEveryone kOpenToEveryone{};

// A fresh folder under the system's temporary folder (TMPDIR on posix),
// removed with all its content by the destructor.
class TScratchDir {
 public:
  TScratchDir() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
      const std::filesystem::path path = base / ("quorvix-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path)) {
        Path_ = path.string();
        break;
      }
    }
  }
  explicit TScratchDir(TOpenToEveryone) : TScratchDir() {
    std::filesystem::permissions(Path_, std::filesystem::perms::all);
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;

  const std::string& Path() const { return Path_; }
  std::string operator/(const std::string& Name) const {
    return (std::filesystem::path(Path_) / Name).string();
  }
  std::size_t EntryCount() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(Path_);
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

 private:
  std::string Path_;
};

// The whole file, byte for byte; a file that cannot be read fails the test's
// step rather than reading as empty.
inline std::string ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Path);
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> ListDir(const std::string& Path) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Path)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each line followed by CR LF, the line end of every file the program writes.
inline std::string CrLfLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  return text;
}

// What the code under test wrote to standard output since
// testing::internal::CaptureStdout(), byte for byte. GoogleTest reads its capture
// file back in the C run-time's default mode, which on Windows is text mode and
// would turn CR LF into LF.
inline std::string GetCapturedStdoutBytes() {
#ifdef _WIN32
  const int mode = _fmode;
  _fmode = _O_BINARY;
  std::string bytes = testing::internal::GetCapturedStdout();
  _fmode = mode;
  return bytes;
#else
  return testing::internal::GetCapturedStdout();
#endif
}

}  // namespace quorvix::test
