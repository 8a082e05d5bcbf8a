#include "Base64.h"

#include "Base64Kernels.h"

namespace quorvix {

void MimeDecodeAppend(std::string_view Encoded, std::string& Out, TMimeShow Show) {
  const std::size_t start = Out.size();
  Out.resize(start + Encoded.size() / 4 * 3 + 2 + kMimeDecodeSlack);
  char* const end = MimeDecodeTo(Encoded, Out.data() + start, Show);
  Out.resize(static_cast<std::size_t>(end - Out.data()));
}

namespace detail {

char* DecodeVector(std::string_view Encoded, char* Out, TMimeShow Show) noexcept {
  const bool shown = Show == TMimeShow::ReportLine;
#if QUORVIX_X86
  switch (Simd()) {
    case TSimd::Avx2:
      return shown ? DecodeAvx2<TMimeShow::ReportLine>(Encoded, Out)
                   : DecodeAvx2<TMimeShow::Bytes>(Encoded, Out);
    case TSimd::Ssse3:
      return shown ? DecodeSsse3<TMimeShow::ReportLine>(Encoded, Out)
                   : DecodeSsse3<TMimeShow::Bytes>(Encoded, Out);
    default:
      break;
  }
#endif
  return shown ? Decode<TMimeShow::ReportLine>(Encoded, Out)
               : Decode<TMimeShow::Bytes>(Encoded, Out);
}

}  // namespace detail
}  // namespace quorvix
