// Feeds arbitrary bytes, as a section file, through the converter and checks
// the outcome against the literal model: same success or failure, the same
// report bytes, the same malformed row. Any difference or sanitizer report is
// a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CsvData.h"
#include "LiteralModel.h"

namespace {

// The input and the report of the current run; removed at a normal exit. A
// run that ends at a finding leaves them in the folder for its caller to
// remove (scripts/fuzz.sh gives each run one in QUORVIX_FUZZ_SCRATCH).
std::string gDir, gIn, gOut;

void RemoveScratch() {
  std::remove(gOut.c_str());
  std::remove(gIn.c_str());
  rmdir(gDir.c_str());
}

std::string MakeScratchDir() {
  // A memory file system keeps the report's flush to disk cheap.
  const char* given = std::getenv("QUORVIX_FUZZ_SCRATCH");
  const char* base = given && *given ? given : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = std::string(base) + "/quorvix-fuzz-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  std::atexit(RemoveScratch);
  return dir;
}

std::string Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const bool made = [] {
    gDir = MakeScratchDir();
    gIn = gDir + "/in.txt";
    gOut = gDir + "/in.fmt.txt";
    return true;
  }();
  (void)made;
  const std::string& in = gIn;
  const std::string& out = gOut;
  static const bool quiet = [] {
    // The bad-row line goes to standard output; keep the fuzzer's log readable.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)quiet;

  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::remove(out.c_str());
  const quorvix::model::TModelOutcome expected = quorvix::model::Convert(bytes, in);
  const quorvix::TConvertOutcome got = quorvix::ConvertFileWithSectionsToFormattedFile(in, out);
  if (expected.Succeeded != got.Succeeded) {
    std::fprintf(stderr, "outcome differs: model %d, converter %d (%s)\n", expected.Succeeded,
                 got.Succeeded, got.Error.c_str());
    std::abort();
  }
  if (got.Succeeded) {
    if (Slurp(out) != expected.Report) {
      std::fprintf(stderr, "report differs from the model's\n");
      std::abort();
    }
  } else if (got.Error != in + ": " + expected.BadRow) {
    std::fprintf(stderr, "failure differs: model '%s', converter '%s'\n", expected.BadRow.c_str(),
                 got.Error.c_str());
    std::abort();
  }
  return 0;
}
