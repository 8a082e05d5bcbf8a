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

# The CPU time (clock ticks) that the processes of prefix $1, those alive
# now, have taken so far: Wine's processes (emulated or not) and its server.
prefix_ticks() {
  local total=0 pid stat fields
  for pid in $(pgrep -f 'wine|qemu-i386' || true); do
    grep -qzx "WINEPREFIX=$1" "/proc/$pid/environ" 2>/dev/null || continue
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    # After the command's name, which may hold blanks: utime and stime.
    read -r -a fields <<<"${stat##*) }"
    total=$((total + ${fields[11]:-0} + ${fields[12]:-0}))
  done
  echo "$total"
}

# Runs a step of the boot of prefix $1 (the rest of the arguments) for at
# most $boot_wait seconds, and stops it as hung once the prefix's processes
# have taken no CPU time for $boot_stall seconds: after a crash the others
# wait for ever, where a boot that works keeps computing. The step's
# status, 124 when stopped.
watched() {
  local prefix=$1 step started idle=0 ticks last
  shift
  WINEPREFIX=$prefix "$@" >>"$log" 2>&1 </dev/null &
  step=$!
  started=$SECONDS
  last=$(prefix_ticks "$prefix")
  while kill -0 "$step" 2>/dev/null; do
    sleep 5
    ticks=$(prefix_ticks "$prefix")
    if ((ticks - last > 20 || last - ticks > 20)); then idle=0; else idle=$((idle + 5)); fi
    last=$ticks
    if ((SECONDS - started >= boot_wait || idle >= boot_stall)); then
      echo "wine-session: $* stopped after $((SECONDS - started)) s, idle for $idle s" >>"$log"
      kill "$step" 2>/dev/null || true
      wait "$step" 2>/dev/null || true
      return 124
    fi
  done
  wait "$step"
}

# Makes the pristine prefix with a server of its own, which ends with the
# boot's last process. Under emulation a boot process now and then crashes
# and leaves the others waiting for ever: each step is watched, a boot that
# hangs or does not end in time is stopped, and the boot is tried again from
# scratch, three times at most.
boot_wait=${QUORVIX_WINEBOOT_WAIT:-420}
boot_stall=${QUORVIX_WINEBOOT_STALL:-60}
make_template() {
  local attempt
  for attempt in 1 2 3; do
    rm -rf "$template"
    mkdir -p "$template"
    # Under emulation wineboot may stop waiting for the boot it started and
    # give up (status 53) while that boot goes on; the server's end marks the
    # boot's end.
    watched "$template" "$WINELOADER" wineboot --init || true
    if watched "$template" "$WINESERVER" -w &&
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
  watched "$WINEPREFIX" "$WINELOADER" "${boot[@]}"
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
