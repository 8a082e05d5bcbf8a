/*
 * Converts between registry data held in memory and REGEDIT4 text. ParseRegFile splits the text
 * into lines, keeps the key opened by the latest [key] line as the target, and has ParseValue turn
 * each value line into a name, a type and raw bytes; FormatRegFile walks the same structure and
 * has AppendValue write it back. Key paths are stored without the root name, so the empty path
 * stands for the root itself, and the root is added or taken off only at the text's edge. Names
 * keep the spelling they came with, but are looked up without regard to ASCII case.
 */
#include "RegFile.h"

#include <algorithm>
#include <cstdio>

#include "Registry.h"

namespace quorvix {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
// The registry editor breaks a hex list once a line reaches this width.
constexpr std::size_t kHexLineWidth = 77;

// Folds A to Z alone, whatever the locale; bytes above 0x7F compare exactly.
unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

bool StartsWithName(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameRegName(Text.substr(0, Prefix.size()), Prefix);
}

// Path equals Parent, or lies below it.
bool InSubtree(std::string_view Path, std::string_view Parent) {
  if (Parent.empty()) return true;
  if (!StartsWithName(Path, Parent)) return false;
  // The separator check keeps siblings with a common beginning apart: "AB" starts with "A" but
  // does not lie below it, while "A\B" does.
  return Path.size() == Parent.size() || Path[Parent.size()] == '\\';
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to MaxDigits hexadecimal digits, all of Text.
bool ParseHexNumber(std::string_view Text, std::size_t MaxDigits, std::uint32_t& Value) {
  if (Text.empty() || Text.size() > MaxDigits) return false;
  Value = 0;
  for (char c : Text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    Value = Value * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// A quoted text starting at Text[0] == '"'. Consumes through the closing quote.
bool ParseQuoted(std::string_view& Text, std::string& Out, std::string& Error) {
  Out.clear();
  std::size_t p = 1;
  while (p < Text.size()) {
    const char c = Text[p];
    if (c == '"') {
      Text.remove_prefix(p + 1);
      return true;
    }
    if (c == '\\') {
      if (p + 1 >= Text.size() || (Text[p + 1] != '\\' && Text[p + 1] != '"')) {
        Error = "a backslash in quotes must be followed by \\ or \"";
        return false;
      }
      Out.push_back(Text[p + 1]);
      p += 2;
      continue;
    }
    Out.push_back(c);
    ++p;
  }
  Error = "a closing double quote is missing";
  return false;
}

// An empty list is valid and gives no bytes, as AppendValue writes for empty data. "1, 2f" gives
// the bytes 01 and 2f. A comma must be followed by another byte: "01," fails on the empty item
// after it.
bool ParseHexList(std::string_view Text, std::string& Out, std::string& Error) {
  Out.clear();
  Text = TrimLeft(TrimRight(Text));
  if (Text.empty()) return true;
  for (;;) {
    const std::size_t comma = Text.find(',');
    const std::string_view item = TrimLeft(TrimRight(Text.substr(0, comma)));
    std::uint32_t byte = 0;
    if (!ParseHexNumber(item, 2, byte)) {
      Error.assign(1, '"').append(item).append("\" is not a byte of two hexadecimal digits");
      return false;
    }
    Out.push_back(static_cast<char>(byte));
    if (comma == std::string_view::npos) return true;
    Text.remove_prefix(comma + 1);
  }
}

// Tells whether the data survives being written in quotes. Exactly one NUL must stand at the end,
// since ParseValue puts one back there; a NUL or control byte further in, or a byte above 0x7E,
// sends the value to the hex form, which keeps each byte as it is.
bool IsPrintableString(const std::string& Data) {
  if (Data.empty() || Data.back() != '\0') return false;
  for (std::size_t i = 0; i + 1 < Data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Data[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  for (char c : Text) {
    if (c == '\\' || c == '"') Out.push_back('\\');
    Out.push_back(c);
  }
}

// LineLength is the width already taken by the name and type. Each byte with its comma adds 3, and
// the break comes after the comma that reaches the limit: after "a"=hex: (8 characters) the first
// line takes 23 bytes, 8 + 69 = 77, and a continued line, indented by 2, takes 25. The last byte
// gets neither comma nor break, so the list never ends in a backslash that would join the next
// line to it.
void AppendHexList(std::string& Out, std::size_t LineLength, std::string_view Data) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < Data.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(Data[i]);
    Out.push_back(kDigits[b >> 4]);
    Out.push_back(kDigits[b & 15]);
    if (i + 1 == Data.size()) break;
    Out.push_back(',');
    LineLength += 3;
    if (LineLength >= kHexLineWidth) {
      Out += "\\";
      Out += kEol;
      Out += "  ";
      LineLength = 2;
    }
  }
}

void AppendValue(std::string& Out, const TRegFileValue& Value) {
  const std::size_t lineStart = Out.size();
  if (Value.Name.empty()) {
    Out += "@=";
  } else {
    Out.push_back('"');
    AppendEscaped(Out, Value.Name);
    Out += "\"=";
  }
  if (Value.Type == REG_SZ && IsPrintableString(Value.Data)) {
    Out.push_back('"');
    AppendEscaped(Out, std::string_view(Value.Data).substr(0, Value.Data.size() - 1));
    Out.push_back('"');
  } else if (Value.Type == REG_DWORD && Value.Data.size() == 4) {
    std::uint32_t n = 0;
    // The data is little-endian, so the bytes are taken from the last: 78 56 34 12 becomes
    // dword:12345678.
    for (int i = 3; i >= 0; --i)
      n = n * 256 + static_cast<unsigned char>(Value.Data[static_cast<std::size_t>(i)]);
    char buf[32];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(n));
    Out += buf;
  } else {
    if (Value.Type == REG_BINARY) {
      Out += "hex:";
    } else {
      char buf[32];
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(Value.Type));
      Out += buf;
    }
    AppendHexList(Out, Out.size() - lineStart, Value.Data);
  }
  Out += kEol;
}

// One value line, continuation lines already joined, after its key.
bool ParseValue(std::string_view Line, TRegFileValue& Value, bool& Continued, std::string& Error) {
  Continued = false;
  if (Line.front() == '@') {
    Value.Name.clear();
    Line.remove_prefix(1);
  } else if (!ParseQuoted(Line, Value.Name, Error)) {
    Error = "value name: " + Error;
    return false;
  } else if (Value.Name.empty()) {
    Error = "an empty value name is written @";
    return false;
  }
  Line = TrimLeft(Line);
  if (Line.empty() || Line.front() != '=') {
    Error = "'=' must follow the value name";
    return false;
  }
  Line = TrimLeft(Line.substr(1));
  if (!Line.empty() && Line.front() == '"') {
    if (!ParseQuoted(Line, Value.Data, Error)) return false;
    if (!TrimLeft(Line).empty()) {
      Error = "text follows the closing double quote";
      return false;
    }
    Value.Type = REG_SZ;
    // The stored data includes the terminating NUL that the text form leaves out.
    Value.Data.push_back('\0');
    return true;
  }
  if (StartsWithName(Line, "dword:")) {
    std::uint32_t n = 0;
    if (!ParseHexNumber(Line.substr(6), 8, n)) {
      Error = "dword: must be followed by up to 8 hexadecimal digits";
      return false;
    }
    Value.Type = REG_DWORD;
    Value.Data.assign(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) Value.Data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return true;
  }
  if (StartsWithName(Line, "hex:")) {
    Value.Type = REG_BINARY;
    Line.remove_prefix(4);
  } else if (StartsWithName(Line, "hex(")) {
    const std::size_t close = Line.find("):");
    // The search cannot hit within "hex(" itself, so close is at least 4 and the subtraction does
    // not wrap; "hex():" fails for want of a digit.
    if (close == std::string_view::npos ||
        !ParseHexNumber(Line.substr(4, close - 4), 8, Value.Type)) {
      Error = "hex( must be followed by a type number in hexadecimal and \"):\"";
      return false;
    }
    Line.remove_prefix(close + 2);
  } else {
    Error = "the data must be \"text\", dword:, hex: or hex(N):";
    return false;
  }
  // The caller joins the continuation lines and calls again.
  if (!Line.empty() && Line.back() == '\\') {
    Continued = true;
    return true;
  }
  if (!ParseHexList(Line, Value.Data, Error)) return false;
  return true;
}

}  // namespace

bool SameRegName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (AsciiLower(static_cast<unsigned char>(A[i])) !=
        AsciiLower(static_cast<unsigned char>(B[i]))) {
      return false;
    }
  }
  return true;
}

// Path is without the root name. The result is an index, which holds only until a key is inserted
// before it.
std::ptrdiff_t TRegFile::FindKey(std::string_view Path) const {
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    if (SameRegName(Keys[i].Path, Path)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

// Walks Path level by level, adding the levels that are missing, and returns the index of the
// last. With the keys A, A\B and C, adding a\D finds A, then puts A\D after A\B and returns 2. An
// insertion shifts the keys behind it, so indexes and pointers taken earlier may no longer fit.
std::size_t TRegFile::AddKey(std::string_view Path) {
  std::string parent;  // as spelled in the file
  std::size_t index = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t sep = Path.find('\\', begin);
    const std::string_view level =
        Path.substr(begin, sep == std::string_view::npos ? std::string_view::npos : sep - begin);
    const std::string wanted =
        parent.empty() ? std::string(level) : parent + "\\" + std::string(level);
    const std::ptrdiff_t found = FindKey(wanted);
    if (found >= 0) {
      index = static_cast<std::size_t>(found);
    } else {
      // After the parent's subtree, so that the file stays in tree order.
      std::size_t at = Keys.size();
      for (std::size_t i = Keys.size(); i-- > 0;) {
        if (InSubtree(Keys[i].Path, parent)) {
          at = i + 1;
          break;
        }
      }
      Keys.insert(Keys.begin() + static_cast<std::ptrdiff_t>(at), TRegFileKey{wanted, {}});
      index = at;
    }
    // Taking the stored spelling makes new keys below an existing one follow its case: a\D becomes
    // A\D.
    parent = Keys[index].Path;
    if (sep == std::string_view::npos) return index;
    begin = sep + 1;
  }
}

// The pointer leads into Key.Values and must not be kept across a change to that list. The empty
// name finds the default value, written @.
TRegFileValue* TRegFile::FindValue(TRegFileKey& Key, std::string_view Name) {
  for (TRegFileValue& v : Key.Values) {
    if (SameRegName(v.Name, Name)) return &v;
  }
  return nullptr;
}

// Stops at the first error, with Error naming the line counted from 1; Out then still holds the
// keys read before it. Keys stay in file order, and a key's parents need not be listed.
bool ParseRegFile(std::string_view Text, std::string_view RootName, TRegFile& Out,
                  std::string& Error) {
  Out.Keys.clear();
  std::vector<std::string_view> lines;
  for (std::size_t begin = 0; begin < Text.size();) {
    std::size_t end = Text.find('\n', begin);
    const std::size_t next = end == std::string_view::npos ? Text.size() : end + 1;
    if (end == std::string_view::npos) end = Text.size();
    std::string_view line = Text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    begin = next;
  }
  const auto fail = [&](std::size_t lineIndex, const std::string& why) {
    Error = "line " + std::to_string(lineIndex + 1) + ": " + why;
    return false;
  };
  if (lines.empty()) return fail(0, "the file is empty; the header REGEDIT4 is missing");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find('\0') != std::string_view::npos) return fail(i, "holds a NUL byte");
  }
  if (TrimRight(lines[0]) != kHeader) return fail(0, "the header must be REGEDIT4");

  TRegFileKey* key = nullptr;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Only the right end is trimmed, so an indented key or value line is refused below;
    // indentation is accepted only in continuation lines.
    const std::string_view line = TrimRight(lines[i]);
    if (TrimLeft(line).empty()) continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, which leaves at least two characters for the substr below.
      if (line.back() != ']') return fail(i, "a key line must end with ]");
      std::string_view inner = line.substr(1, line.size() - 2);
      if (!inner.empty() && inner.front() == '-')
        return fail(i, "a key deletion has no place in the store");
      if (!StartsWithName(inner, RootName) ||
          (inner.size() > RootName.size() && inner[RootName.size()] != '\\')) {
        return fail(i, "the key must lie below " + std::string(RootName));
      }
      // Drops the root and its backslash, or just the root where nothing follows: with the root R,
      // R\A\B becomes A\B and R becomes the empty path.
      inner.remove_prefix(std::min(inner.size(), RootName.size() + 1));
      if (!inner.empty() && (inner.front() == '\\' || inner.back() == '\\' ||
                             inner.find("\\\\") != std::string_view::npos)) {
        return fail(i, "the key path has an empty level");
      }
      if (Out.FindKey(inner) >= 0) return fail(i, "the key appears a second time");
      Out.Keys.push_back(TRegFileKey{std::string(inner), {}});
      // Taken anew after each push_back, which may move the keys stored so far.
      key = &Out.Keys.back();
      continue;
    }
    if (line.front() != '"' && line.front() != '@') {
      return fail(i, "expected a [key] line, a \"Name\"=value line or a blank line");
    }
    if (!key) return fail(i, "a value stands before the first [key] line");
    // Errors in a value spread over several lines are reported at its first line, as i moves on
    // with the continuations.
    const std::size_t first = i;
    std::string joined(line);
    TRegFileValue value;
    bool continued = false;
    std::string why;
    if (!ParseValue(joined, value, continued, why)) return fail(first, why);
    while (continued) {
      if (i + 1 >= lines.size())
        return fail(first, "the hex list goes on past the end of the file");
      // Removes the backslash and appends the next line without its indentation, so "01,\" and "
      // 02" join to "01,02".
      joined.pop_back();
      joined += TrimLeft(TrimRight(lines[++i]));
      if (!ParseValue(joined, value, continued, why)) return fail(first, why);
    }
    if (TRegFile::FindValue(*key, value.Name))
      return fail(first, "the value appears a second time in its key");
    key->Values.push_back(std::move(value));
  }
  return true;
}

// Ends each line with CR LF and puts a blank line after the header and after each key's values.
// Keys are written in the order they are held.
std::string FormatRegFile(const TRegFile& File, std::string_view RootName) {
  std::string out;
  out += kHeader;
  out += kEol;
  out += kEol;
  for (const TRegFileKey& key : File.Keys) {
    out.push_back('[');
    out += RootName;
    if (!key.Path.empty()) {
      out.push_back('\\');
      out += key.Path;
    }
    out.push_back(']');
    out += kEol;
    for (const TRegFileValue& value : key.Values) AppendValue(out, value);
    out += kEol;
  }
  return out;
}

}  // namespace quorvix
