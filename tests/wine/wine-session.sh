#!/usr/bin/env bash
# One Wine session for the whole test run of the Windows build:
#   wine-session.sh start   fresh WINEPREFIX, one persistent wineserver, wineboot
#   wine-session.sh stop    stops that wineserver and removes the prefix
# Expects WINEPREFIX, WINESERVER and WINELOADER in the environment (CTest sets
# them). Everything Wine prints goes to a log beside the prefix: its
# long-lived service processes must not hold the test's output pipes open.
# Given QUORVIX_WINEPREFIX_TEMPLATE, the fresh prefix is a copy of a pristine
# one kept there, made once (and again whenever the loader is newer): under
# CPU emulation wineboot takes minutes.
set -euo pipefail
: "${WINEPREFIX:?}" "${WINESERVER:?}" "${WINELOADER:?}"
log="$WINEPREFIX.log"
template=${QUORVIX_WINEPREFIX_TEMPLATE:-}

# Makes the pristine prefix with a server of its own, which ends with the
# boot's last process. Under emulation a boot process now and then crashes
# and leaves the others waiting for ever: the wait for the server is bounded,
# a boot that does not end in time is stopped, and the boot is tried again
# from scratch, three times at most.
boot_wait=${QUORVIX_WINEBOOT_WAIT:-420}
make_template() {
  local attempt
  for attempt in 1 2 3; do
    rm -rf "$template"
    mkdir -p "$template"
    # Under emulation wineboot may stop waiting for the boot it started and
    # give up (status 53) while that boot goes on; the server's end marks the
    # boot's end.
    WINEPREFIX=$template timeout "$boot_wait" "$WINELOADER" wineboot --init >>"$log" 2>&1 </dev/null || true
    if WINEPREFIX=$template timeout "$boot_wait" "$WINESERVER" -w >>"$log" 2>&1 </dev/null &&
      [[ -f $template/system.reg && -f $template/user.reg &&
        -f $template/drive_c/windows/system32/kernel32.dll ]]; then
      touch "$template/.complete"
      return
    fi
    echo "wine-session: boot $attempt of the pristine prefix did not finish; stopping it" >>"$log"
    WINEPREFIX=$template "$WINESERVER" -k >>"$log" 2>&1 </dev/null || true
    WINEPREFIX=$template timeout 60 "$WINESERVER" -w >>"$log" 2>&1 </dev/null || true
  done
  echo "wineboot failed three times; see $log" >&2
  exit 1
}

# Makes WINEPREFIX afresh (a copy of the pristine prefix, given one), starts
# its persistent server and boots it. False when the boot fails.
boot_session() {
  if [[ -d $WINEPREFIX ]]; then
    "$WINESERVER" -k >>"$log" 2>&1 </dev/null || true
    timeout 60 "$WINESERVER" -w >>"$log" 2>&1 </dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  if [[ -n $template ]]; then
    cp -a "$template" "$WINEPREFIX"
    rm "$WINEPREFIX/.complete"
  else
    mkdir -p "$WINEPREFIX"
  fi
  # Persistent, but gone after ten idle minutes should the stop step never run.
  "$WINESERVER" -p600 >>"$log" 2>&1 </dev/null
  # On a copied prefix plain wineboot starts Wine's services, as --init does
  # on a new one, so that no test run pays for them.
  local boot=(wineboot --init)
  [[ -z $template ]] || boot=(wineboot)
  timeout "$boot_wait" "$WINELOADER" "${boot[@]}" >>"$log" 2>&1 </dev/null
}

case "${1:-}" in
  start)
    : >"$log"
    start=$(date +%s%N)
    if [[ -n $template ]]; then
      [[ $template/.complete -nt $WINELOADER ]] || make_template
    fi
    # The session's own boot crashes under emulation now and then too (a
    # boot process, then the server): it is tried again on a fresh copy.
    booted=0
    for attempt in 1 2 3; do
      if boot_session; then
        booted=1
        break
      fi
      echo "wine-session: boot $attempt of the session's prefix failed" >>"$log"
    done
    if [[ $booted == 0 ]]; then
      echo "wineboot failed three times; see $log" >&2
      exit 1
    fi
    # Plain wineboot makes no desktop; the first program that loads user32
    # (reg.exe does) would start it, and the desktop process would keep that
    # program's output pipes open for good. Start it here, with the log.
    [[ -z $template ]] || timeout 300 "$WINELOADER" reg query 'HKLM\Software\Wine' >>"$log" 2>&1 </dev/null || true
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    printf "Wine prefix %s ready in %d.%03d s\n" "$WINEPREFIX" $((ms / 1000)) $((ms % 1000))
    ;;
  stop)
    "$WINESERVER" -k >>"$log" 2>&1 </dev/null || true
    "$WINESERVER" -w >>"$log" 2>&1 </dev/null || true
    [[ ${QUORVIX_KEEP_WINEPREFIX:-0} == 1 ]] || rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
