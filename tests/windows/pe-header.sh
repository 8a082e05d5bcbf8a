#!/usr/bin/env bash
# The Windows executable's header names the oldest Windows it runs on; that
# must be the oldest Windows that has every function the executable imports
# (the first 64-bit Windows, 5.2, for a 64-bit one). A release executable also
# carries no symbols and no debug sections.
#   pe-header.sh OBJDUMP EXE [stripped]
set -euo pipefail
objdump=$1 exe=$2 stripped=${3:-}

# Functions of the system's DLLs that came after Windows NT 4.0, with the
# version that brought them: the ones a C++ run-time or this program is likely
# to use. Anything not listed is as old as NT 4.0.
newer=$(
  cat <<'LIST'
5.0 GetFileSizeEx SetFilePointerEx GetLongPathNameA GetLongPathNameW ReplaceFileA ReplaceFileW
5.0 CreateHardLinkA CreateHardLinkW MoveFileWithProgressA MoveFileWithProgressW
5.0 GlobalMemoryStatusEx VerifyVersionInfoA VerifyVersionInfoW GetVersionExW
5.0 CreateTimerQueueTimer DeleteTimerQueueTimer QueueUserWorkItem RegisterWaitForSingleObject
5.0 CreateJobObjectA CreateJobObjectW AssignProcessToJobObject CheckTokenMembership
5.0 ConvertStringSecurityDescriptorToSecurityDescriptorA ConvertStringSidToSidA
5.0 GetFileAttributesExW FindFirstFileExW GetSystemWindowsDirectoryA GetSystemWindowsDirectoryW
5.1 AddVectoredExceptionHandler RemoveVectoredExceptionHandler GetModuleHandleExA GetModuleHandleExW
5.1 GetNativeSystemInfo AttachConsole GetSystemTimes IsWow64Process SetDllDirectoryA SetDllDirectoryW
5.2 FlsAlloc FlsFree FlsGetValue FlsSetValue GetThreadId GetProcessId GetProcessIdOfThread
5.2 RtlCaptureContext RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind __C_specific_handler
5.2 GetLogicalProcessorInformation RegDeleteKeyExA RegDeleteKeyExW
6.0 GetTickCount64 InitializeSRWLock AcquireSRWLockExclusive AcquireSRWLockShared
6.0 ReleaseSRWLockExclusive ReleaseSRWLockShared InitializeConditionVariable
6.0 SleepConditionVariableCS SleepConditionVariableSRW WakeConditionVariable WakeAllConditionVariable
6.0 InitOnceExecuteOnce InitOnceBeginInitialize InitOnceComplete FlushProcessWriteBuffers
6.0 CreateSymbolicLinkA CreateSymbolicLinkW GetFileInformationByHandleEx SetFileInformationByHandle
6.0 GetFinalPathNameByHandleA GetFinalPathNameByHandleW CancelIoEx GetQueuedCompletionStatusEx
6.0 CreateEventExA CreateEventExW CreateMutexExA CreateMutexExW CreateSemaphoreExA CreateSemaphoreExW
6.0 GetLocaleInfoEx LCMapStringEx CompareStringEx GetUserDefaultLocaleName GetCurrentProcessorNumber
6.0 QueryFullProcessImageNameA QueryFullProcessImageNameW GetErrorMode
6.0 RegGetValueA RegGetValueW RegSetKeyValueA RegSetKeyValueW RegDeleteTreeA RegDeleteTreeW
6.0 RegCopyTreeA RegCopyTreeW RegDeleteKeyValueA RegDeleteKeyValueW
6.1 TryAcquireSRWLockExclusive TryAcquireSRWLockShared GetLogicalProcessorInformationEx
6.2 GetSystemTimePreciseAsFileTime CreateFile2 GetCurrentThreadStackLimits WaitOnAddress
6.2 WakeByAddressSingle WakeByAddressAll
10.0 SetThreadDescription GetThreadDescription
LIST
)

# Versions compare as MAJOR * 100 + MINOR.
num() { echo $((${1%.*} * 100 + ${1#*.})); }

headers=$("$objdump" -p "$exe")
field() { awk -v f="$1" '$1 == f { print $2 }' <<<"$headers"; }
os="$(field MajorOSystemVersion).$(field MinorOSystemVersion)"
subsystem="$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)"
case $("$objdump" -f "$exe" | awk '/^architecture:/ { print $2 }') in
  i386*) need=4.0 why="Windows NT 4.0" ;;
  *x86-64*) need=5.2 why="the first 64-bit Windows" ;;
  *) echo "unknown architecture"; exit 1 ;;
esac

imports=$(awk '/DLL Name:/ { dll = $3 } /^\t[0-9a-f]+\t +[0-9]+  [A-Za-z_]/ { print dll "!" $3 }' <<<"$headers")
[[ -n $imports ]] || { echo "no imports found"; exit 1; }
while read -r version names; do
  for name in $names; do
    hit=$(grep -i "!$name\$" <<<"$imports" || true)
    if [[ -n $hit ]]; then
      echo "imports $hit: Windows $version"
      if (($(num "$version") > $(num "$need"))); then need=$version why=$hit; fi
    fi
  done
done <<<"$newer"

failed=0
echo "header: operating system $os, subsystem $subsystem; the imports need $need ($why)"
[[ $os == "$need" ]] || { echo "the header's operating system version should be $need"; failed=1; }
[[ $subsystem == "$need" ]] || { echo "the header's subsystem version should be $need"; failed=1; }

if [[ $stripped == stripped ]]; then
  debug=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
  [[ -z $debug ]] || { echo "debug sections left: $debug"; failed=1; }
  "$objdump" -t "$exe" | grep -q 'no symbols' || { echo "the symbol table is left"; failed=1; }
fi
exit "$failed"
