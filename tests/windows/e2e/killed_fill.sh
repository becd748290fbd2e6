#!/usr/bin/env bash
# killed_fill.sh DIR LAUNCHER: a fill of the extraction cache killed with its
# wineserver, in the Wine prefix of the session world (DIR, set up by
# session_display.sh), and a start from the wineserver started afresh, which
# hands out the process ids of its first processes again: the start must
# fill and run whatever the killed fill left, and remove that once it runs.
set -u
dir=$(realpath -m "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
display="$here/session_display.sh"
product="$dir/prefix/drive_c/tarqen-tests/e2e_cache_killed"

fail() { echo "killed_fill: $*" >&2; exit 1; }

# Wine's services start before the launcher, so that the launcher's process
# id is the same at each round.
fresh_wineserver() { "$display" fresh "$dir"; }
end_wineserver() { WINEPREFIX="$dir/prefix" wineserver -k 2>/dev/null; }

sibling_of() {
  ls "$product" 2>/dev/null | grep '~' | grep -v '\.fill$' | head -n 1
}

# The value of a probe's report line (UTF-16 in hex).
reported() {
  sed -n "s/^$1 //p" | head -n 1 | tr -d '\r' | xxd -r -p | iconv -f UTF-16BE -t UTF-8
}

killed=""
for _ in 1 2 3; do
  rm -rf "$product"
  fresh_wineserver
  "$display" run "$dir" "$2" exit 0 </dev/null >/dev/null 2>&1 &
  filling=$!
  for _ in $(seq 3000); do
    killed=$(sibling_of)
    [ -n "$killed" ] && break
    sleep 0.005
  done
  # The fill dies with its wineserver.
  end_wineserver
  wait "$filling" 2>/dev/null
  # A fill that published before the end leaves no sibling: again.
  [ -n "$killed" ] && [ -d "$product/$killed" ] && break
  killed=""
done
[ -n "$killed" ] || fail "no fill was caught while it extracted"

fresh_wineserver
output=$("$display" run "$dir" "$2" exit 5 </dev/null 2>&1)
status=$?
[ "$status" -eq 5 ] || fail "the start after the killed fill ended with $status: $output"
pid=$(printf '%s\n' "$output" | reported pid)
killedPid=${killed##*~}
killedPid=${killedPid%%-*}
[ ! -e "$product/$killed" ] || fail "the killed fill's sibling $killed stayed"
[ ! -e "$product/$killed.fill" ] || fail "the killed fill's mark stayed"
left=$(ls "$product" | grep -cv '\.listing$')
[ "$left" -eq 1 ] || fail "beside the cache: $(ls "$product" | tr '\n' ' ')"
echo "killed fill of process $killedPid, next start process $pid: ran from the cache"
end_wineserver
rm -rf "$product"
exit 0
