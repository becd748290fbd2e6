#!/usr/bin/env bash
# open_file_limit.sh DIR PLAIN CACHE PARALLEL: launchers of one folder of
# 100,000 files (sequential, with the cache, with parallel extraction)
# started by a wineserver whose soft limit of open files is Debian 12's
# default, 1024. Under Wine every file that any process of the prefix holds
# open is a descriptor of the one wineserver, which keeps the limit of the
# shell that started it: a start that held open a file per entry of its
# image failed for the number of its files. The wineserver and its Wine
# prefix (under DIR) are the test's own, so that the run's shared one keeps
# its limit and its other tests.
set -u
dir=$(realpath -m "$1")
plain=$2 cache=$3 parallel=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix="$dir/prefix"
wine_exec="$here/../../../cmake/wine-exec"
export WINEDEBUG=-all
limit=1024

fail() { echo "open_file_limit: $*" >&2; exit 1; }

mkdir -p "$dir"
if [ ! -f "$prefix/system.reg" ]; then
  WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" wine wineboot -i </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w
fi
WINEPREFIX="$prefix" wineserver -k 2>/dev/null
WINEPREFIX="$prefix" wineserver -w
# Started here, before any Wine process of the prefix could start one with
# the raised limit that Wine gives its own processes.
(ulimit -Sn "$limit" && WINEPREFIX="$prefix" exec wineserver -p) </dev/null >/dev/null 2>&1
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null' EXIT

server_limit() {
  local p
  for p in $(pgrep wineserver); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      awk '/^Max open files/ { print $4 }' "/proc/$p/limits"
      return
    fi
  done
}
[ "$(server_limit)" = "$limit" ] || fail "the prefix's wineserver runs with a soft limit of '$(server_limit)' open files"
# Wine's services start with the first process of a fresh wineserver.
TARQEN_WINEPREFIX="$prefix" "$wine_exec" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
rm -rf "$prefix/drive_c/tarqen-tests"

# start WHAT LAUNCHER: one start that must run the probe to its exit code,
# 7, with nothing on standard error.
start() {
  local what=$1 launcher=$2 status
  TARQEN_WINEPREFIX="$prefix" "$wine_exec" "$launcher" exit 7 </dev/null >"$dir/stdout" 2>"$dir/stderr"
  status=$?
  [ "$status" -eq 7 ] && [ ! -s "$dir/stderr" ] && return
  echo "open_file_limit: $what ended with $status" >&2
  cat "$dir/stdout" "$dir/stderr" >&2
  exit 1
}

start "the sequential start" "$plain"
# A cache of this many files has no listing record: every start proves it.
start "the first start with the cache" "$cache"
start "a later start with the cache" "$cache"
start "the start with parallel extraction" "$parallel"
[ "$(server_limit)" = "$limit" ] || fail "the wineserver's limit changed under the starts"
rm -rf "$prefix/drive_c/tarqen-tests"
echo "open_file_limit: four starts of 100,000 files under a limit of $limit open files"
