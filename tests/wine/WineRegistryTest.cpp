// The settings key in the system registry, read back with Wine's reg.exe only.
// The whole Wine run shares one prefix, so every test starts by removing the
// key's top level; CTest runs this suite alone (it takes the key away from
// under any other run and makes it unwritable for a while).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramOutput.h"
#include "Settings.h"
#include "WineRun.h"

namespace fs = std::filesystem;
using namespace quorvix::test;

namespace {

const std::string kExpectedFruitReport = ExpectedFruitReport();

const std::string kKey = "HKLM\\Software\\Brintova\\Velmora\\Quorvix";
const std::string kExportKeyLine = "[HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix]";

std::map<std::string, std::string> DefaultExportValues() {
  std::map<std::string, std::string> values;
  for (const TExpectedSetting& s : kExpectedSettings) values[s.Name] = DefaultRegData(s.Type);
  return values;
}

TProcessResult Reg(const std::string& Args) {
  return RunTool("reg.exe " + Args);
}

void ExpectReg(const std::string& Args) {
  const TProcessResult r = Reg(Args);
  EXPECT_EQ(0, r.ExitCode) << "reg " << Args << "\n" << r.StdOut << r.StdErr;
}

// Removes the whole Brintova branch, so that a run has to create every level.
void RemoveKey() {
  Reg("delete HKLM\\Software\\Brintova /f");
  EXPECT_EQ(1, Reg("query HKLM\\Software\\Brintova").ExitCode) << "the key is still there";
}

// The key as reg export writes it (UTF-16 with a byte-order mark), as 8-bit
// text; every character of ours is ASCII.
std::string ExportKey() {
  TScratchDir dir;
  const std::string file = dir / "key.reg";
  const TProcessResult r = Reg("export " + kKey + " \"" + file + "\" /y");
  EXPECT_EQ(0, r.ExitCode) << r.StdOut << r.StdErr;
  const std::string wide = ReadFileBytes(file);
  if (wide.size() < 2 || wide.compare(0, 2, "\xFF\xFE") != 0 || wide.size() % 2 != 0) {
    ADD_FAILURE() << "not UTF-16 with a byte-order mark: " << wide.size() << " bytes";
    return {};
  }
  std::string text;
  for (std::size_t i = 2; i < wide.size(); i += 2) {
    if (wide[i + 1] != '\0' || static_cast<unsigned char>(wide[i]) >= 0x80) {
      ADD_FAILURE() << "non-ASCII character at byte " << i;
      return {};
    }
    text += wide[i];
  }
  return text;
}

// Name -> data of every value of an export of the settings key alone. Any
// other line (a subkey, a wrapped hex line) fails the test.
std::map<std::string, std::string> ExportValues(const std::string& Export) {
  std::map<std::string, std::string> values;
  std::istringstream in(Export);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ("Windows Registry Editor Version 5.00\r", line);
  bool inKey = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line == kExportKeyLine) {
      EXPECT_FALSE(inKey) << "the key appears twice";
      inKey = true;
      continue;
    }
    const std::size_t eq = line.find("\"=");
    if (!inKey || line.front() != '"' || eq == std::string::npos) {
      ADD_FAILURE() << "unexpected export line: " << line;
      continue;
    }
    const std::string name = line.substr(1, eq - 1);
    EXPECT_TRUE(values.emplace(name, line.substr(eq + 2)).second) << "twice: " << name;
  }
  EXPECT_TRUE(inKey) << Export;
  return values;
}

// Name -> type name of every value reg query lists under the key.
std::map<std::string, std::string> QueryTypes() {
  const TProcessResult r = Reg("query " + kKey);
  EXPECT_EQ(0, r.ExitCode) << r.StdOut << r.StdErr;
  // Value lines are "    NAME    TYPE    DATA". (No std::regex here: its
  // recursion outgrows the stack the 32-bit build gets under emulation.)
  std::map<std::string, std::string> types;
  const std::string gap = "    ";
  std::istringstream in(r.StdOut);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, gap.size(), gap) != 0) continue;
    const std::size_t nameEnd = line.find(gap, gap.size());
    if (nameEnd == std::string::npos) continue;
    const std::size_t typeStart = nameEnd + gap.size();
    const std::size_t typeEnd = line.find(gap, typeStart);
    const std::string type = line.substr(typeStart, typeEnd - typeStart);
    if (type.compare(0, 4, "REG_") != 0) continue;
    types[line.substr(gap.size(), nameEnd - gap.size())] = type;
  }
  return types;
}

// A run that converts a section file, as a user's would.
void RunConversion() {
  TScratchDir work;
  WriteFileBytes(work / "fruit.txt", kFruit);
  const TProcessResult r = RunQuorvix("quorvix.exe fruit.txt", work.Path());
  EXPECT_EQ(0, r.ExitCode) << r.StdOut << r.StdErr;
  EXPECT_EQ(kExpectedFruitReport, ReadFileBytes(work / "fruit.fmt.txt"));
}

TEST(WineRegistry, FirstRunCreatesTheKeyWithEveryValueAtItsDefault) {
  RemoveKey();
  RunConversion();

  EXPECT_EQ(DefaultExportValues(), ExportValues(ExportKey()));
  std::map<std::string, std::string> types;
  for (const TExpectedSetting& s : kExpectedSettings) types[s.Name] = RegTypeName(s.Type);
  EXPECT_EQ(types, QueryTypes());
  // reg export shows an empty string the same with or without its terminating
  // NUL; the stored sizes tell them apart (the system keeps strings as UTF-16).
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Brintova\\Velmora\\Quorvix", 0,
                            KEY_QUERY_VALUE, &key));
  for (const TExpectedSetting& s : kExpectedSettings) {
    if (s.Type != kRegSz) continue;
    const std::wstring name(s.Name, s.Name + std::strlen(s.Name));
    DWORD size = 0xFFFF;
    EXPECT_EQ(ERROR_SUCCESS,
              ::RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(2u, size) << s.Name;
  }
  ::RegCloseKey(key);
}

TEST(WineRegistry, SecondRunChangesNothing) {
  RemoveKey();
  RunConversion();
  const std::string before = ExportKey();
  RunConversion();
  EXPECT_EQ(before, ExportKey());
}

TEST(WineRegistry, ValuesSetByHandSurviveAndADeletedOneComesBackAlone) {
  RemoveKey();
  RunConversion();
  // Other types and contents than the run would write, and a value that is
  // none of the program's.
  ExpectReg("add " + kKey + " /v DBVersion /t REG_DWORD /d 7 /f");
  ExpectReg("add " + kKey + " /v MailHost /t REG_SZ /d smtp.example /f");
  ExpectReg("add " + kKey + " /v ProcessLastTime /t REG_SZ /d \"last week\" /f");
  ExpectReg("add " + kKey + " /v ManualMode /t REG_BINARY /d 01 /f");
  ExpectReg("add " + kKey + " /v Notes /t REG_MULTI_SZ /d a\\0b /f");
  ExpectReg("delete " + kKey + " /v MailPort /f");
  std::map<std::string, std::string> expected = DefaultExportValues();
  expected["DBVersion"] = "dword:00000007";
  expected["MailHost"] = "\"smtp.example\"";
  expected["ProcessLastTime"] = "\"last week\"";
  expected["ManualMode"] = "hex:01";
  expected["Notes"] = "hex(7):61,00,00,00,62,00,00,00,00,00";
  expected.erase("MailPort");
  ASSERT_EQ(expected, ExportValues(ExportKey())) << "reg add/delete did not do what the test needs";

  RunConversion();

  expected["MailPort"] = "\"\"";
  EXPECT_EQ(expected, ExportValues(ExportKey()));
}

// Gives the settings key a DACL that grants everybody Access and nothing else;
// wineserver checks it whenever the key is opened.
LONG GrantOnly(DWORD Access) {
  HKEY key = nullptr;
  LONG result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora\\Quorvix", 0,
                                WRITE_DAC, &key);
  if (result != ERROR_SUCCESS) return result;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  alignas(DWORD) BYTE acl[256];
  SECURITY_DESCRIPTOR sd;
  if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) ||
      !::InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION) ||
      !::AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, Access, everyone) ||
      !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE)) {
    result = static_cast<LONG>(::GetLastError());
  } else {
    result = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd);
  }
  if (everyone) ::FreeSid(everyone);
  ::RegCloseKey(key);
  return result;
}

// Ways to leave the settings key unwritable; each returns what it did not get
// to do, empty on success.
struct TUnwritableKey {
  const char* Name;
  const char* Reason;  // the system's words for the refusal, as Wine gives them
  std::string (*Make)();
  void (*Undo)();  // what RemoveKey needs first; may be null
};

const TUnwritableKey kUnwritableKeys[] = {
    // A volatile key may only have volatile subkeys, and the run asks for a
    // lasting one.
    {"volatile parent", "Subkey must be volatile",
     [] {
       HKEY key = nullptr;
       const LONG result =
           ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora", 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
       if (result != ERROR_SUCCESS) return "RegCreateKeyExA: " + std::to_string(result);
       ::RegCloseKey(key);
       return std::string();
     },
     nullptr},
    // The key exists, but may only be read.
    {"read-only key", "Access denied",
     [] {
       HKEY key = nullptr;
       LONG result =
           ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brintova\\Velmora\\Quorvix", 0, nullptr,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
       if (result != ERROR_SUCCESS) return "RegCreateKeyExA: " + std::to_string(result);
       ::RegCloseKey(key);
       result = GrantOnly(KEY_READ | WRITE_DAC | DELETE);
       return result == ERROR_SUCCESS ? std::string()
                                      : "RegSetKeySecurity: " + std::to_string(result);
     },
     [] { EXPECT_EQ(ERROR_SUCCESS, GrantOnly(KEY_ALL_ACCESS)); }},
};

TEST(WineRegistry, UnwritableKeyEndsStartUpWithRuntimeError217AndNoReport) {
  for (const TUnwritableKey& c : kUnwritableKeys) {
    SCOPED_TRACE(c.Name);
    RemoveKey();
    const std::string failed = c.Make();
    ASSERT_EQ("", failed);
    TScratchDir work;
    WriteFileBytes(work / "fruit.txt", kFruit);

    const TProcessResult r = RunQuorvix("quorvix.exe fruit.txt", work.Path());
    if (c.Undo) c.Undo();

    EXPECT_EQ(217, r.ExitCode);
    EXPECT_TRUE(IsRuntimeError217Line(r.StdOut)) << r.StdOut;
    // One line: what failed, in which key, and why.
    EXPECT_EQ(
        "quorvix: start-up failed in AppConsts: Failed to set data for 'DBVersion' (registry key "
        "HKEY_LOCAL_MACHINE\\Software\\Brintova\\Velmora\\Quorvix: " +
            std::string(c.Reason) + ")\n",
        r.StdErr);
    EXPECT_EQ(std::set<std::string>{"fruit.txt"}, Tree(work.Path()));
    // Not one value was written.
    const TProcessResult query = Reg("query " + kKey);
    EXPECT_EQ(std::string::npos, query.StdOut.find("REG_")) << query.StdOut;
  }
  RemoveKey();
}

}  // namespace
