#!/usr/bin/env bash
# A first run of the Windows program creates its 22 settings with their
# defaults; Wine's reg.exe reads them back. (The 32-bit build's check under
# emulation; WineRegistry covers more where Wine runs natively.)
#   registry-values.sh WINDOWS_EXE EXAMPLE
# Wine's environment (WINEPREFIX, WINELOADER, ...) comes from CTest.
set -euo pipefail
exe=$1 example=$2
: "${WINELOADER:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key='HKLM\Software\Brintova\Velmora\Quorvix'

"$WINELOADER" reg delete 'HKLM\Software\Brintova' /f >/dev/null 2>&1 </dev/null || true
cp "$example" "$work/fruit.txt"
(cd "$work" && "$WINELOADER" "$exe" fruit.txt >/dev/null 2>&1 </dev/null)
"$WINELOADER" reg query "$key" 2>/dev/null </dev/null | tr -d '\r' >"$work/query"

expected=$(
  cat <<'LIST'
DBVersion REG_SZ
DBServer REG_SZ
DBDatabase REG_SZ
DBFile REG_SZ
DBUser REG_SZ
DBPassword REG_SZ
ProcessInterval REG_DWORD 0x0
ProcessLastTime REG_BINARY 0000000000000000
ProcessRetry REG_DWORD 0x0
OnlineWebSiteRoot REG_SZ
SyncUrl REG_SZ
ClearUrl REG_SZ
MailAlertAddr REG_SZ
MailHost REG_SZ
MailPort REG_SZ
MailAuthType REG_DWORD 0x0
MailHelo REG_SZ
MailUser REG_SZ
MailPass REG_SZ
MailFrom REG_SZ
MailSubject REG_SZ
ManualMode REG_DWORD 0x0
LIST
)
actual=$(awk '/^    [^ ]/ { $1 = $1; print }' "$work/query")
if [[ $(sort <<<"$expected") != $(sort <<<"$actual") ]]; then
  echo "the key's values differ; expected:"
  echo "$expected"
  echo "reg query gave:"
  cat "$work/query"
  exit 1
fi
echo "22 values with their defaults"
