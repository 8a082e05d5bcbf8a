// The 22 settings every run makes sure of, as the tests expect them: name and
// registry type, in the order they are written, and what a first run gives
// each. Written out here on purpose rather than taken from the program.
#pragma once

#include <cstdint>
#include <string>

namespace quorvix::test {

// Registry value types, by the system's numbers.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

struct TExpectedSetting {
  const char* Name;
  std::uint32_t Type;
};

inline constexpr TExpectedSetting kExpectedSettings[22] = {
    {"DBVersion", kRegSz},
    {"DBServer", kRegSz},
    {"DBDatabase", kRegSz},
    {"DBFile", kRegSz},
    {"DBUser", kRegSz},
    {"DBPassword", kRegSz},
    {"ProcessInterval", kRegDword},
    {"ProcessLastTime", kRegBinary},
    {"ProcessRetry", kRegDword},
    {"OnlineWebSiteRoot", kRegSz},
    {"SyncUrl", kRegSz},
    {"ClearUrl", kRegSz},
    {"MailAlertAddr", kRegSz},
    {"MailHost", kRegSz},
    {"MailPort", kRegSz},
    {"MailAuthType", kRegDword},
    {"MailHelo", kRegSz},
    {"MailUser", kRegSz},
    {"MailPass", kRegSz},
    {"MailFrom", kRegSz},
    {"MailSubject", kRegSz},
    {"ManualMode", kRegDword},
};

// The stored bytes of a first run's value: an empty string with its NUL, a
// zero DWORD, the eight bytes of a zero date.
inline std::string DefaultData(std::uint32_t Type) {
  return std::string(Type == kRegSz ? 1 : Type == kRegDword ? 4 : 8, '\0');
}

// A first run's value as .reg files (REGEDIT4 and reg export alike) write it
// after "Name"=.
inline std::string DefaultRegData(std::uint32_t Type) {
  return Type == kRegSz      ? "\"\""
         : Type == kRegDword ? "dword:00000000"
                             : "hex:00,00,00,00,00,00,00,00";
}

// The whole .reg line of a first run's value.
inline std::string DefaultRegLine(const TExpectedSetting& Setting) {
  return "\"" + std::string(Setting.Name) + "\"=" + DefaultRegData(Setting.Type);
}

// The type's name as reg query prints it.
inline std::string RegTypeName(std::uint32_t Type) {
  return Type == kRegSz ? "REG_SZ" : Type == kRegDword ? "REG_DWORD" : "REG_BINARY";
}

}  // namespace quorvix::test
