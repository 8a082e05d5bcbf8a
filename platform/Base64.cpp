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

// One cell, through the same choice of kernel as a loop over many.
char* DecodeVector(std::string_view Encoded, char* Out, TMimeShow Show) noexcept {
  char* end = Out;
  WithMimeCells([&](auto Cells) {
    end = Show == TMimeShow::ReportLine ? Cells.template Decode<TMimeShow::ReportLine>(Encoded, Out)
                                        : Cells.template Decode<TMimeShow::Bytes>(Encoded, Out);
  });
  return end;
}

}  // namespace detail
}  // namespace quorvix
