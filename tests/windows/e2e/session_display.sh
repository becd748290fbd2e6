#!/usr/bin/env bash
# session_display.sh setup|cleanup DIR, or run DIR PROGRAM ARGS...: the world
# of the session-end test, apart from the rest of the run. Wine creates
# windows only with an X display, and CI has none: setup starts a virtual one
# (Xvfb, which picks a free display number itself) and a Wine prefix of the
# test's own with its own wineserver, since ending the session there reaches
# every window of that wineserver. run starts PROGRAM in that prefix on that
# display; fresh DIR ends that prefix's wineserver with every process it
# runs and starts it afresh, Wine's services with it; cleanup ends the
# wineserver and the display that setup started.
set -u
dir=$(realpath -m "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix="$dir/prefix"
export WINEDEBUG=-all
wine_exec="$here/../../../cmake/wine-exec"

case "$1" in
setup)
  mkdir -p "$dir"
  rm -f "$dir/display" "$dir/xvfb.pid"
  exec {fd}>"$dir/display"
  Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  exec {fd}>&-
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "session_display: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
  if [ ! -f "$prefix/system.reg" ]; then
    WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i </dev/null >/dev/null 2>&1
    WINEPREFIX="$prefix" wineserver -w
  fi
  # Started here with no output of the test's to hold open, like Wine's own
  # services, which start here rather than with the test's first program.
  WINEPREFIX="$prefix" wineserver -p </dev/null >/dev/null 2>&1
  DISPLAY=":$(cat "$dir/display")" TARQEN_WINEPREFIX="$prefix" "$wine_exec" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  ;;
run)
  shift 2
  [ -s "$dir/display" ] || { echo "session_display: no display set up in $dir" >&2; exit 1; }
  DISPLAY=":$(cat "$dir/display")" TARQEN_WINEPREFIX="$prefix" exec "$wine_exec" "$@"
  ;;
fresh)
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  WINEPREFIX="$prefix" wineserver -w
  WINEPREFIX="$prefix" wineserver -p </dev/null >/dev/null 2>&1
  "$0" run "$dir" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
  ;;
cleanup)
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  if [ -s "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
  fi
  rm -f "$dir/display"
  ;;
esac
