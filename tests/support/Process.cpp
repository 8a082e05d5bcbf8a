/*
 * Forks a child, points its standard output and error at two pipes and runs a program in it with
 * execv. In the child, ExecChild applies the options and ends in the program or in _exit, while
 * the parent keeps the read ends. Wait drains both pipes, reaps the child and resets Pid_, which
 * leaves the destructor nothing to kill. Exit codes 123 to 127 can mean that a set-up step failed
 * before the program ran.
 */
#include "Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace quorvix::test {

namespace {

[[noreturn]] void ExecChild(const std::vector<std::string>& Argv, const TProcessOptions& Options) {
  if (!Options.WorkDir.empty() && chdir(Options.WorkDir.c_str()) != 0) _exit(126);
  for (const std::string& kv : Options.SetEnv) {
    const std::size_t eq = kv.find('=');
    // Splits at the first '=', so A=b=c sets A to b=c.
    setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  }
  // Ignored signals and the blocked mask survive execv, so both are reset here.
  for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // SIGXFSZ keeps its default action: the program must ignore it itself.
  signal(SIGXFSZ, SIG_DFL);
  if (Options.FileSizeLimit >= 0) {
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(Options.FileSizeLimit);
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  if (Options.BrokenStdOut) {
    int broken[2];
    if (pipe(broken) != 0) _exit(124);
    // With no reader left, a write to this pipe raises SIGPIPE, or fails with EPIPE when that is
    // ignored.
    close(broken[0]);
    dup2(broken[1], 1);
    close(broken[1]);
  }
  if (Options.HideProc) {
    // Mounts turn private first, or the tmpfs could spread to the parent namespace. This needs
    // root, so it precedes the privilege drop.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      _exit(123);
    }
  }
  if (Options.DropPrivileges) {
    // The user goes last: without root, setgroups and setgid would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
  }
  std::vector<char*> args;
  for (const std::string& a : Argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

TRunningProcess::TRunningProcess(const std::vector<std::string>& Argv,
                                 const TProcessOptions& Options) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  Pid_ = fork();
  if (Pid_ < 0) throw std::runtime_error("fork failed");
  if (Pid_ == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    ExecChild(Argv, Options);
  }
  // If the parent kept a write end open, its reads would never reach end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  Out_ = outPipe[0];
  Err_ = errPipe[0];
}

TRunningProcess::~TRunningProcess() {
  if (Pid_ > 0) {
    kill(Pid_, SIGKILL);
    Wait();
  }
}

TProcessResult TRunningProcess::Wait() {
  TProcessResult result;
  struct pollfd fds[2] = {{Out_, POLLIN, 0}, {Err_, POLLIN, 0}};
  std::string* sinks[2] = {&result.StdOut, &result.StdErr};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive without POLLIN; the read that follows then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  Out_ = Err_ = -1;
  int status = 0;
  waitpid(Pid_, &status, 0);
  Pid_ = -1;
  // exit(2) gives ExitCode 2 and Signal 0; death by SIGKILL gives -1 and 9.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

TProcessResult RunProcess(const std::vector<std::string>& Argv, const TProcessOptions& Options) {
  return TRunningProcess(Argv, Options).Wait();
}

}  // namespace quorvix::test
