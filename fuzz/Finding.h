// What a fuzz target does when an input breaks a rule: says which, then
// aborts, which libFuzzer reports as a crash and keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvix::fuzz {

[[noreturn]] inline void Finding(const std::string& What) {
  std::fprintf(stderr, "finding: %s\n", What.c_str());
  std::abort();
}

}  // namespace quorvix::fuzz
