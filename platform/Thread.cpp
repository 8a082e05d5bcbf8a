/*
 * Only the exact text "1" limits the threads; "01" or "2" leaves ProcessorCount's answer.
 */
#include "Thread.h"

#include <cstdlib>
#include <string_view>

namespace quorvix {

unsigned ConversionThreads() noexcept {
  const char* setting = std::getenv("QUORVIX_THREADS");
  if (setting && std::string_view(setting) == "1") return 1;
  return ProcessorCount();
}

}  // namespace quorvix
