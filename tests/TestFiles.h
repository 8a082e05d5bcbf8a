// Small file helpers for in-process tests, portable across systems.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace quorvix::test {

class TScratchDir {
 public:
  TScratchDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      Path_ = base / ("quorvix-unit-" + std::to_string(rd()));
      if (std::filesystem::create_directory(Path_)) break;
    }
  }
  ~TScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  std::string operator/(const std::string& name) const { return (Path_ / name).string(); }
  const std::filesystem::path& Path() const { return Path_; }
  std::size_t EntryCount() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(Path_);
         it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

 private:
  std::filesystem::path Path_;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
