#!/usr/bin/env bash
# One Wine session for the whole test run of the Windows build:
#   wine-session.sh start   fresh WINEPREFIX, one persistent wineserver, wineboot
#   wine-session.sh stop    stops that wineserver and removes the prefix
# Expects WINEPREFIX, WINESERVER and WINELOADER in the environment (CTest sets
# them). Everything Wine prints goes to a log beside the prefix: its
# long-lived service processes must not hold the test's output pipes open.
set -euo pipefail
: "${WINEPREFIX:?}" "${WINESERVER:?}" "${WINELOADER:?}"
log="$WINEPREFIX.log"

case "${1:-}" in
  start)
    if [[ -d $WINEPREFIX ]]; then
      "$WINESERVER" -k >/dev/null 2>&1 || true
      "$WINESERVER" -w >/dev/null 2>&1 || true
      rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    : >"$log"
    start=$(date +%s%N)
    # Persistent, but gone after ten idle minutes should the stop step never run.
    "$WINESERVER" -p600 >>"$log" 2>&1 </dev/null
    if ! "$WINELOADER" wineboot --init >>"$log" 2>&1 </dev/null; then
      echo "wineboot failed; see $log" >&2
      exit 1
    fi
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
