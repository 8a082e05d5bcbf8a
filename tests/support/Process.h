// Runs a program as a child process and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace quorvix::test {

struct TProcessResult {
  int ExitCode = -1;  // -1 when the child did not exit normally
  std::string StdOut;
  std::string StdErr;
};

struct TProcessOptions {
  std::string WorkDir;              // empty: the current directory
  std::vector<std::string> SetEnv;  // NAME=VALUE entries added or replaced
  long long FileSizeLimit = -1;     // RLIMIT_FSIZE in bytes, -1 for none
  bool DropPrivileges = false;      // run as nobody (uid and gid 65534)
};

TProcessResult RunProcess(const std::vector<std::string>& Argv,
                          const TProcessOptions& Options = {});

// A fresh directory under the system's temporary folder, removed with all its
// content by the destructor.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return Path_; }
  std::string operator/(const std::string& Name) const { return Path_ + "/" + Name; }

 private:
  std::string Path_;
};

std::string ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::string& Bytes);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::string& Path);

}  // namespace quorvix::test
