#include "Base64.h"

namespace quorvix {

void MimeDecodeAppend(std::string_view Encoded, std::string& Out, TMimeShow Show) {
  const std::size_t start = Out.size();
  Out.resize(start + Encoded.size() / 4 * 3 + 3);
  char* const end = MimeDecodeTo(Encoded, Out.data() + start, Show);
  Out.resize(static_cast<std::size_t>(end - Out.data()));
}

}  // namespace quorvix
