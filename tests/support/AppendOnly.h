// The append-only flag of a Linux folder (chattr +a), for the tests of what
// the writer does in such a folder.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvix::test {

// Sets or clears the append-only flag of the folder Path; false with errno
// where the file system or the user's privileges allow no such change.
inline bool SetAppendOnly(const std::string& Path, bool On) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = On ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int code = errno;
  ::close(fd);
  errno = code;
  return done;
}

}  // namespace quorvix::test
