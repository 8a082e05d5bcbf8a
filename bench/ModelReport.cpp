// Writes the literal model's report of a section file to standard output, for
// checking the converter on inputs too large for the unit tests (bench/big.sh).
//
//   quorvix_model IN [NAME]   # NAME: the input path the heading shows (IN)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "LiteralModel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvix_model IN [NAME]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const auto outcome = quorvix::model::Convert(bytes.str(), argc > 2 ? argv[2] : argv[1]);
  if (!outcome.Succeeded) {
    std::fprintf(stderr, "quorvix_model: %s\n", outcome.BadRow.c_str());
    return 1;
  }
  std::fwrite(outcome.Report.data(), 1, outcome.Report.size(), stdout);
  return 0;
}
