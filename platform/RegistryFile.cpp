#include "RegistryFile.h"

#include <algorithm>
#include <cstdio>

#include "Registry.h"
#include "SysUtils.h"

namespace quorvix {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kEol = "\r\n";
// The registry editor breaks a hex list once a line reaches this width.
constexpr std::size_t kHexLineWidth = 77;

bool StartsWithName(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameRegName(Text.substr(0, Prefix.size()), Prefix);
}

// Path equals Parent, or lies below it.
bool InSubtree(std::string_view Path, std::string_view Parent) {
  if (Parent.empty()) return true;
  if (!StartsWithName(Path, Parent)) return false;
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

// MinDigits to MaxDigits hexadecimal digits, all of Text.
bool ParseHexNumber(std::string_view Text, std::size_t MinDigits, std::size_t MaxDigits,
                    std::uint32_t& Value) {
  if (Text.size() < MinDigits || Text.size() > MaxDigits) return false;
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

bool ParseHexList(std::string_view Text, std::string& Out, std::string& Error) {
  Out.clear();
  Text = TrimLeft(TrimRight(Text));
  if (Text.empty()) return true;
  for (;;) {
    const std::size_t comma = Text.find(',');
    const std::string_view item = TrimLeft(TrimRight(Text.substr(0, comma)));
    std::uint32_t byte = 0;
    // Exactly two digits: "f" is what is left of "ff" cut short.
    if (!ParseHexNumber(item, 2, 2, byte)) {
      Error.assign(1, '"').append(item).append("\" is not a byte of two hexadecimal digits");
      return false;
    }
    Out.push_back(static_cast<char>(byte));
    if (comma == std::string_view::npos) return true;
    Text.remove_prefix(comma + 1);
  }
}

// A string the editor exports as "text": one NUL at the end, and before it no
// control byte. Bytes of 128 and up are the system code page's letters (a
// hand-written "Bestätigung" stays text).
bool IsTextString(const std::string& Data) {
  if (Data.empty() || Data.back() != '\0') return false;
  for (std::size_t i = 0; i + 1 < Data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(Data[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  for (char c : Text) {
    if (c == '\\' || c == '"') Out.push_back('\\');
    Out.push_back(c);
  }
}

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

void AppendValue(std::string& Out, const TRegistryFileValue& Value) {
  const std::size_t lineStart = Out.size();
  if (Value.Name.empty()) {
    Out += "@=";
  } else {
    Out.push_back('"');
    AppendEscaped(Out, Value.Name);
    Out += "\"=";
  }
  if (Value.Type == REG_SZ && IsTextString(Value.Data)) {
    Out.push_back('"');
    AppendEscaped(Out, std::string_view(Value.Data).substr(0, Value.Data.size() - 1));
    Out.push_back('"');
  } else if (Value.Type == REG_DWORD && Value.Data.size() == 4) {
    std::uint32_t n = 0;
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

// The value's name and its '=': "Name"= or @=. Line is left at the data.
bool ParseValueName(std::string_view& Line, std::string& Name, std::string& Error) {
  if (Line.front() == '@') {
    Name.clear();
    Line.remove_prefix(1);
  } else if (!ParseQuoted(Line, Name, Error)) {
    Error = "value name: " + Error;
    return false;
  } else if (Name.empty()) {
    Error = "an empty value name is written @";
    return false;
  }
  Line = TrimLeft(Line);
  if (Line.empty() || Line.front() != '=') {
    Error = "'=' must follow the value name";
    return false;
  }
  Line = TrimLeft(Line.substr(1));
  return true;
}

// "text": a REG_SZ with its NUL.
bool ParseStringData(std::string_view Line, TRegistryFileValue& Value, std::string& Error) {
  if (!ParseQuoted(Line, Value.Data, Error)) return false;
  if (!TrimLeft(Line).empty()) {
    Error = "text follows the closing double quote";
    return false;
  }
  Value.Type = REG_SZ;
  Value.Data.push_back('\0');
  return true;
}

// dword:XXXXXXXX. Exactly eight digits, as the registry editor and this store
// write them: fewer are what is left of a line cut short.
bool ParseDwordData(std::string_view Digits, TRegistryFileValue& Value, std::string& Error) {
  std::uint32_t n = 0;
  if (!ParseHexNumber(Digits, 8, 8, n)) {
    Error = "dword: must be followed by exactly 8 hexadecimal digits";
    return false;
  }
  Value.Type = REG_DWORD;
  Value.Data.assign(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) Value.Data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return true;
}

// The type of hex: (REG_BINARY) or hex(N):; Line is left at the list.
bool ParseHexType(std::string_view& Line, std::uint32_t& Type, std::string& Error) {
  if (StartsWithName(Line, "hex:")) {
    Type = REG_BINARY;
    Line.remove_prefix(4);
    return true;
  }
  const std::size_t close = StartsWithName(Line, "hex(") ? Line.find("):") : 0;
  if (close == 0) {
    Error = "the data must be \"text\", dword:, hex: or hex(N):";
    return false;
  }
  if (close == std::string_view::npos || !ParseHexNumber(Line.substr(4, close - 4), 1, 8, Type)) {
    Error = "hex( must be followed by a type number in hexadecimal and \"):\"";
    return false;
  }
  Line.remove_prefix(close + 2);
  return true;
}

// One value line, continuation lines already joined, after its key.
bool ParseValue(std::string_view Line, TRegistryFileValue& Value, bool& Continued,
                std::string& Error) {
  Continued = false;
  if (!ParseValueName(Line, Value.Name, Error)) return false;
  if (!Line.empty() && Line.front() == '"') return ParseStringData(Line, Value, Error);
  if (StartsWithName(Line, "dword:")) return ParseDwordData(Line.substr(6), Value, Error);
  if (!ParseHexType(Line, Value.Type, Error)) return false;
  // The caller joins the continuation lines and calls again.
  if (!Line.empty() && Line.back() == '\\') {
    Continued = true;
    return true;
  }
  return ParseHexList(Line, Value.Data, Error);
}

// The lines of a text one by one, each without its LF or CR LF.
class TTextLines {
 public:
  explicit TTextLines(std::string_view Text) : Text_(Text) {}

  // False at the end of the text.
  bool Next(std::string_view& Line) {
    if (Pos_ >= Text_.size()) return false;
    const std::size_t eol = Text_.find('\n', Pos_);
    const std::size_t end = eol == std::string_view::npos ? Text_.size() : eol;
    Line = Text_.substr(Pos_, end - Pos_);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    Pos_ = end + 1;
    ++Count_;
    return true;
  }
  // Index of the line Next gave last.
  std::size_t Index() const { return Count_ - 1; }

 private:
  std::string_view Text_;
  std::size_t Pos_ = 0;
  std::size_t Count_ = 0;
};

std::uint32_t NameHash(std::string_view Name) {
  std::uint64_t h = 14695981039346656037u;  // FNV-1a, of the lower-case letters
  for (char c : Name) h = (h ^ AsciiLower(static_cast<unsigned char>(c))) * 1099511628211u;
  // Spread every bit over the high half, which is kept.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdu;
  return static_cast<std::uint32_t>(h >> 32);
}

// Finds a name among the names of a list's entries in constant time, without
// regard to ASCII letter case. It holds the entries' positions and the names'
// hashes, so that the list may grow (and move its strings) meanwhile.
class TNameIndex {
 public:
  // Room for Count entries without growing.
  void Reserve(std::size_t Count) {
    while (2 * Count > Slots_.size()) Grow();
  }
  // Adds entry Index of name Name, unless an entry of the same name is there;
  // NameOf gives the name of an entry already added.
  template <class TNameOf>
  bool Insert(std::string_view Name, std::size_t Index, const TNameOf& NameOf) {
    if (2 * (Count_ + 1) > Slots_.size()) Grow();
    const TSlot added{NameHash(Name), static_cast<std::uint32_t>(Index + 1)};
    for (std::size_t at = added.Hash & (Slots_.size() - 1);; at = (at + 1) & (Slots_.size() - 1)) {
      TSlot& slot = Slots_[at];
      if (slot.Entry == 0) {
        slot = added;
        ++Count_;
        return true;
      }
      if (slot.Hash == added.Hash && SameRegName(NameOf(slot.Entry - 1), Name)) return false;
    }
  }
  void Clear() {
    Slots_ = std::vector<TSlot>();
    Count_ = 0;
  }

 private:
  // A store file is far below 4 GiB, so an entry's index fits 32 bits.
  struct TSlot {
    std::uint32_t Hash = 0;   // of the name
    std::uint32_t Entry = 0;  // index + 1; 0 for a free slot
  };
  void Grow() {
    std::vector<TSlot> old(std::max<std::size_t>(16, 2 * Slots_.size()));
    old.swap(Slots_);
    for (const TSlot& slot : old) {
      if (slot.Entry == 0) continue;
      std::size_t at = slot.Hash & (Slots_.size() - 1);
      while (Slots_[at].Entry != 0) at = (at + 1) & (Slots_.size() - 1);
      Slots_[at] = slot;
    }
  }
  std::vector<TSlot> Slots_;
  std::size_t Count_ = 0;
};

// A "[ROOT\path]" line, trimmed; Path is what follows ROOT and its backslash.
bool ParseKeyLine(std::string_view Line, std::string_view RootName, std::string_view& Path,
                  std::string& Error) {
  if (Line.back() != ']') {
    Error = "a key line must end with ]";
    return false;
  }
  Path = Line.substr(1, Line.size() - 2);
  if (!Path.empty() && Path.front() == '-') {
    Error = "a key deletion has no place in the store";
    return false;
  }
  if (!StartsWithName(Path, RootName) ||
      (Path.size() > RootName.size() && Path[RootName.size()] != '\\')) {
    Error = "the key must lie below " + std::string(RootName);
    return false;
  }
  Path.remove_prefix(std::min(Path.size(), RootName.size() + 1));
  if (!Path.empty() && (Path.front() == '\\' || Path.back() == '\\' ||
                        Path.find("\\\\") != std::string_view::npos)) {
    Error = "the key path has an empty level";
    return false;
  }
  return true;
}

// Lines that begin like a key of RootName, at most the number of keys; junk
// does not count, so that it cannot make the parser reserve much.
std::size_t CountKeyLines(std::string_view Text, std::string_view RootName) {
  std::size_t count = 0;
  for (std::size_t at = Text.find("\n["); at != std::string_view::npos;
       at = Text.find("\n[", at + 2)) {
    if (StartsWithName(Text.substr(at + 2), RootName)) ++count;
  }
  return count;
}

// A value line, trimmed, and the continuation lines of a hex list that ends
// in a backslash, taken from Lines. Each line is read once, however long the
// list.
bool ParseValueLines(std::string_view First, TTextLines& Lines, TRegistryFileValue& Value,
                     std::string& Error) {
  bool continued = false;
  if (!ParseValue(First, Value, continued, Error)) return false;
  if (!continued) return true;
  std::string joined(First);
  do {
    std::string_view next;
    if (!Lines.Next(next)) {
      Error = "the hex list goes on past the end of the file";
      return false;
    }
    joined.pop_back();
    joined += TrimLeft(TrimRight(next));
  } while (!joined.empty() && joined.back() == '\\');
  return ParseValue(joined, Value, continued, Error);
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

std::ptrdiff_t TRegistryFile::FindKey(std::string_view Path) const {
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    if (SameRegName(Keys[i].Path, Path)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::size_t TRegistryFile::AddKey(std::string_view Path) {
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
      Keys.insert(Keys.begin() + static_cast<std::ptrdiff_t>(at), TRegistryFileKey{wanted, {}});
      index = at;
    }
    parent = Keys[index].Path;
    if (sep == std::string_view::npos) return index;
    begin = sep + 1;
  }
}

TRegistryFileValue* TRegistryFile::FindValue(TRegistryFileKey& Key, std::string_view Name) {
  for (TRegistryFileValue& v : Key.Values) {
    if (SameRegName(v.Name, Name)) return &v;
  }
  return nullptr;
}

bool ParseRegistryFile(std::string_view Text, std::string_view RootName, TRegistryFile& Out,
                       std::string& Error) {
  Out.Keys.clear();
  const auto fail = [&](std::size_t lineIndex, const std::string& why) {
    Error = "line " + std::to_string(lineIndex + 1) + ": " + why;
    return false;
  };
  if (Text.empty()) return fail(0, "the file is empty; the header REGEDIT4 is missing");
  // Every line, the last one too, ends in a line break; a file that does not
  // was cut short, and what is left of its last line may still parse.
  if (Text.back() != '\n') {
    return fail(static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n')),
                "the last line has no line end: the file was cut short");
  }
  const std::size_t nul = Text.find('\0');
  if (nul != std::string_view::npos)
    return fail(static_cast<std::size_t>(std::count(Text.begin(), Text.begin() + nul, '\n')),
                "holds a NUL byte");
  TTextLines lines(Text);
  std::string_view line;
  lines.Next(line);
  if (TrimRight(line) != kHeader) return fail(0, "the header must be REGEDIT4");

  // The keys and the current key's values, to refuse a name a second time.
  TNameIndex keyNames;
  // Room for every key at once: the store's biggest part, grown step by step,
  // would be copied and take fresh memory at each step.
  const std::size_t keyLines = CountKeyLines(Text, RootName);
  Out.Keys.reserve(keyLines);
  keyNames.Reserve(keyLines);
  TRegistryFileKey* key = nullptr;
  TNameIndex valueNames;
  const auto keyPath = [&](std::size_t Index) -> std::string_view { return Out.Keys[Index].Path; };
  const auto valueName = [&](std::size_t Index) -> std::string_view {
    return key->Values[Index].Name;
  };
  while (lines.Next(line)) {
    const std::size_t i = lines.Index();
    line = TrimRight(line);
    if (TrimLeft(line).empty()) continue;
    if (line.front() == '[') {
      std::string_view inner;
      std::string why;
      if (!ParseKeyLine(line, RootName, inner, why)) return fail(i, why);
      if (!keyNames.Insert(inner, Out.Keys.size(), keyPath))
        return fail(i, "the key appears a second time");
      Out.Keys.push_back(TRegistryFileKey{std::string(inner), {}});
      key = &Out.Keys.back();
      valueNames.Clear();
      continue;
    }
    if (line.front() != '"' && line.front() != '@') {
      return fail(i, "expected a [key] line, a \"Name\"=value line or a blank line");
    }
    if (!key) return fail(i, "a value stands before the first [key] line");
    TRegistryFileValue value;
    std::string why;
    if (!ParseValueLines(line, lines, value, why)) return fail(i, why);
    if (!valueNames.Insert(value.Name, key->Values.size(), valueName))
      return fail(i, "the value appears a second time in its key");
    key->Values.push_back(std::move(value));
  }
  return true;
}

std::string FormatRegistryFile(const TRegistryFile& File, std::string_view RootName) {
  std::string out;
  out += kHeader;
  out += kEol;
  out += kEol;
  for (const TRegistryFileKey& key : File.Keys) {
    out.push_back('[');
    out += RootName;
    if (!key.Path.empty()) {
      out.push_back('\\');
      out += key.Path;
    }
    out.push_back(']');
    out += kEol;
    for (const TRegistryFileValue& value : key.Values) AppendValue(out, value);
    out += kEol;
  }
  return out;
}

}  // namespace quorvix
