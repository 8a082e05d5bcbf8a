// Settings that hold for the whole process, made once at start-up before any
// module runs.
#pragma once

namespace quorvix {

// On POSIX systems: a file-size limit or a closed pipe shows up as a failed
// write (EFBIG, EPIPE) that the program reports, instead of a signal that ends
// it silently; SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary files
// of writers in progress and then end the process the way the signal would
// have (a signal ignored when the process started stays ignored). On Windows:
// Ctrl-C, Ctrl-Break and closing the console do the same.
void ApplyProcessSettings() noexcept;

}  // namespace quorvix
