// Writes a seeded, reproducible section file of a given shape, and optionally
// the same tables decoded as plain CSV blocks separated by empty lines (the
// form a CSV tool reads as a run of tables).
//
//   quorvix_gen --out FILE [--csv FILE] [--sections N] [--rows N]
//               [--kinds int,word,date,amount,text,...] [--seed N]
//               [--long-min BYTES --long-max BYTES] [--commas] [--crlf]
//
// Free text holds no commas or quotes unless --commas is given: Miller's
// csvlite reader (6.6) splits at every comma, quoted or not.
// --kinds gives one kind per column; "long" makes a free-text cell whose
// length is drawn between --long-min and --long-max. Same arguments, same
// bytes, on every machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Generate.h"

namespace {

using quorvix::test::AppendBase64;
using quorvix::test::TRandom;

// A new kind needs a case in MakeValue and KindName and a spelling in ParseKinds.
enum class TKind { Int, Word, Date, Amount, Text, Long };

// Words are drawn by index, so adding or reordering any changes the files that a given seed
// yields.
const char* const kWords[] = {"apple",  "kiwi",   "pear",    "plum",   "orange", "lemon",
                              "fig",    "grape",  "melon",   "cherry", "peach",  "mango",
                              "banana", "lime",   "apricot", "date",   "quince", "papaya",
                              "guava",  "lychee", "berry",   "nut",    "olive",  "almond"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// An output file behind a large buffer. Callers append to Buf() and call MaybeFlush after each
// row, so the buffer grows past kChunk by about a row before it is written. A failure to open,
// write or close ends the program with status 1.
class TOut {
 public:
  explicit TOut(const char* Path) : File_(std::fopen(Path, "wb")), Path_(Path) {
    if (!File_) {
      std::perror(Path);
      std::exit(1);
    }
    // Room for just under 4 MiB waiting plus a row of up to 4 MiB; only a longer row makes the
    // buffer grow.
    Buffer_.reserve(kChunk * 2);
  }
  ~TOut() {
    Flush();
    // The C library may hold back bytes until the close, so a full disk can show up only here.
    if (std::fclose(File_) != 0) {
      std::perror(Path_);
      std::exit(1);
    }
  }
  std::string& Buf() { return Buffer_; }
  void MaybeFlush() {
    if (Buffer_.size() >= kChunk) Flush();
  }
  void Flush() {
    if (!Buffer_.empty() &&
        std::fwrite(Buffer_.data(), 1, Buffer_.size(), File_) != Buffer_.size()) {
      std::perror(Path_);
      std::exit(1);
    }
    Buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 22;
  std::FILE* File_;
  // Kept as a pointer for the error messages, so the caller's string must outlive the object; main
  // passes strings from argv.
  const char* Path_;
  std::string Buffer_;
};

// CSV quoting: a field with a comma, quote, CR or LF is quoted, its quotes
// doubled.
void AppendCsvField(std::string& Out, std::string_view Value) {
  const bool quote = Value.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    Out.append(Value);
    return;
  }
  Out.push_back('"');
  for (char c : Value) {
    // For example, the value a"b comes out as "a""b".
    if (c == '"') Out.push_back('"');
    Out.push_back(c);
  }
  Out.push_back('"');
}

// Free text: words, blanks, now and then a semicolon, and with Commas also
// commas and quotes (which then need CSV quoting).
bool Commas = false;

// Adds words until Value has at least Length bytes, then cuts it to exactly Length, often inside a
// word: for 8, "apple kiwi" becomes "apple ki".
void AppendText(std::string& Value, TRandom& Rng, std::size_t Length) {
  while (Value.size() < Length) {
    if (!Value.empty()) {
      const std::uint64_t r = Rng.Range(0, 19);
      // All the separators for r 0 and 1 are two bytes long, with Commas or without. The loop
      // therefore makes the same draws either way, and --commas changes the separators but not the
      // words.
      Value.append(r == 0 ? (Commas ? ", " : "; ") : r == 1 ? (Commas ? " \"" : "; ") : " ");
    }
    Value.append(kWords[Rng.Range(0, kWordCount - 1)]);
  }
  Value.resize(Length);
}

// Replaces Value with a new cell. All cells share one Rng, so a draw added or removed for one kind
// shifts every cell after it.
void MakeValue(std::string& Value, TKind Kind, TRandom& Rng, std::size_t LongMin,
               std::size_t LongMax) {
  Value.clear();
  char buf[64];
  switch (Kind) {
    case TKind::Int:
      // The inner draw picks the upper limit first, so that most numbers are short and some have
      // up to seven digits.
      Value = std::to_string(Rng.Range(0, Rng.Range(0, 3) == 0 ? 9999999 : 9999));
      break;
    case TKind::Word:
      Value = kWords[Rng.Range(0, kWordCount - 1)];
      // Now and then two words run together without a blank, as in "kiwiplum".
      if (Rng.Range(0, 3) == 0) Value.append(kWords[Rng.Range(0, kWordCount - 1)]);
      break;
    case TKind::Date: {
      const int n =
          std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(Rng.Range(1990, 2030)),
                        static_cast<int>(Rng.Range(1, 12)), static_cast<int>(Rng.Range(1, 28)));
      Value.assign(buf, static_cast<std::size_t>(n));
      break;
    }
    case TKind::Amount: {
      // From -200000 to 1800000 cents, that is -2000.00 to 18000.00.
      const long long cents = static_cast<long long>(Rng.Range(0, 2000000)) - 200000;
      // The sign is written apart because the division would lose it: -5 cents has 0 whole units,
      // and comes out as "-0.05".
      const int n = std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "",
                                  std::llabs(cents) / 100, std::llabs(cents) % 100);
      Value.assign(buf, static_cast<std::size_t>(n));
      break;
    }
    case TKind::Text:
      AppendText(Value, Rng, Rng.Range(3, 20));
      break;
    case TKind::Long:
      AppendText(Value, Rng, Rng.Range(LongMin, LongMax));
      break;
  }
}

// Ends with status 2, against 1 for a file error. Callers rely on it not returning: ParseKinds and
// main go on without a check of their own.
[[noreturn]] void Usage(const char* Why) {
  std::fprintf(stderr,
               "quorvix_gen: %s\n"
               "usage: quorvix_gen --out FILE [--csv FILE] [--sections N] [--rows N]\n"
               "       [--kinds int,word,date,amount,text,long,...] [--seed N]\n"
               "       [--long-min BYTES] [--long-max BYTES] [--commas] [--crlf]\n",
               Why);
  std::exit(2);
}

// One kind per column in the order given, repeats allowed. An empty list gives no kinds, which
// main refuses; a comma at the end is ignored, but an empty name before a comma is an unknown
// kind.
std::vector<TKind> ParseKinds(std::string_view List) {
  std::vector<TKind> kinds;
  while (!List.empty()) {
    const std::size_t comma = List.find(',');
    const std::string_view k = List.substr(0, comma);
    if (k == "int") {
      kinds.push_back(TKind::Int);
    } else if (k == "word") {
      kinds.push_back(TKind::Word);
    } else if (k == "date") {
      kinds.push_back(TKind::Date);
    } else if (k == "amount") {
      kinds.push_back(TKind::Amount);
    } else if (k == "text") {
      kinds.push_back(TKind::Text);
    } else if (k == "long") {
      kinds.push_back(TKind::Long);
    } else {
      Usage("unknown kind in --kinds");
    }
    // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and read the
    // last name forever.
    if (comma == std::string_view::npos) break;
    List.remove_prefix(comma + 1);
  }
  return kinds;
}

const char* KindName(TKind Kind) {
  switch (Kind) {
    case TKind::Int:
      return "id";
    case TKind::Word:
      return "name";
    case TKind::Date:
      return "date";
    case TKind::Amount:
      return "amount";
    case TKind::Text:
      return "note";
    case TKind::Long:
      return "body";
  }
  return "x";
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = nullptr;
  const char* csv = nullptr;
  std::uint64_t sections = 1, rows = 10, seed = 1;
  std::size_t longMin = 1 << 20, longMax = 4 << 20;
  std::vector<TKind> kinds = ParseKinds("int,word,date,amount,text,int,word,text");
  bool crlf = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Moves i on to the option's value, so the loop does not take it for an option. Whatever
    // follows is the value, even if it starts with dashes.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage("missing value");
      return argv[++i];
    };
    if (a == "--out") {
      out = value();
    } else if (a == "--csv") {
      csv = value();
    } else if (a == "--sections") {
      sections = std::strtoull(value(), nullptr, 10);
    } else if (a == "--rows") {
      rows = std::strtoull(value(), nullptr, 10);
    } else if (a == "--seed") {
      seed = std::strtoull(value(), nullptr, 10);
    } else if (a == "--kinds") {
      kinds = ParseKinds(value());
    } else if (a == "--long-min") {
      longMin = std::strtoull(value(), nullptr, 10);
    } else if (a == "--long-max") {
      longMax = std::strtoull(value(), nullptr, 10);
    } else if (a == "--commas") {
      Commas = true;
    } else if (a == "--crlf") {
      crlf = true;
    } else {
      Usage("unknown argument");
    }
  }
  if (!out) Usage("--out is required");
  // Checked before any output is opened, since opening empties an existing file. Equal limits are
  // allowed and give long cells of one fixed length.
  if (kinds.empty() || longMin > longMax) Usage("bad shape");
  const std::string_view eol = crlf ? "\r\n" : "\n";

  TRandom rng(seed);
  TOut sec(out);
  TOut* csvOut = csv ? new TOut(csv) : nullptr;
  std::vector<std::string> header;
  for (std::size_t j = 0; j < kinds.size(); ++j) {
    // The column number keeps names distinct when a kind repeats: the default kinds give id1,
    // name2, date3, amount4, note5, id6, name7, note8.
    header.push_back(std::string(KindName(kinds[j])) + std::to_string(j + 1));
  }
  std::string value;
  for (std::uint64_t s = 0; s < sections; ++s) {
    std::string& b = sec.Buf();
    // The empty line ends the table before, so the first section has none.
    if (s > 0) b.append(eol);
    b.append("#Section - Table ").append(std::to_string(s + 1)).append(eol);
    for (std::size_t j = 0; j < header.size(); ++j) {
      if (j) b.push_back(',');
      b.append(header[j]);
    }
    b.append(eol);
    if (csvOut) {
      std::string& c = csvOut->Buf();
      if (s > 0) c.append(eol);
      for (std::size_t j = 0; j < header.size(); ++j) {
        if (j) c.push_back(',');
        c.append(header[j]);
      }
      c.append(eol);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::size_t j = 0; j < kinds.size(); ++j) {
        // Drawn once and written to both files, so their tables agree, and asking for the CSV does
        // not change the section file.
        MakeValue(value, kinds[j], rng, longMin, longMax);
        if (j) sec.Buf().push_back(',');
        // Needs no quoting, as the Base64 alphabet has no comma, quote or line end.
        AppendBase64(sec.Buf(), value);
        if (csvOut) {
          if (j) csvOut->Buf().push_back(',');
          AppendCsvField(csvOut->Buf(), value);
        }
      }
      sec.Buf().append(eol);
      sec.MaybeFlush();
      if (csvOut) {
        csvOut->Buf().append(eol);
        csvOut->MaybeFlush();
      }
    }
  }
  // The destructor writes what is still buffered, so without this the end of the CSV would be
  // missing. sec does the same when main returns.
  delete csvOut;
  return 0;
}
