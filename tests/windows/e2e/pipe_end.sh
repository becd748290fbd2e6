#!/usr/bin/env bash
# pipe_end.sh DIR LAUNCHER: a console launcher whose standard output and
# error go into one pipe, read to its end as a CI runner reads a tool's
# output, on the display and in the Wine prefix of the session world (DIR,
# set up by session_display.sh), with a wineserver started afresh so that no
# desktop process runs yet: the launcher's hidden session window then starts
# it. The reader must see the end of the pipe once the launcher has ended.
set -u
dir=$(realpath -m "$1")
launcher=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix="$dir/prefix"
export WINEDEBUG=-all
"$here/session_display.sh" fresh "$dir"
# Wine's own start of the prefix may have a desktop process of its own for a
# while: wait until none of this prefix runs.
desktop_runs() {
  local p
  for p in $(pgrep -f 'explorer.exe /desktop'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" && return 0
  done
  return 1
}
for _ in $(seq 300); do desktop_runs || break; sleep 0.1; done
if desktop_runs; then
  echo "pipe_end: a desktop process of the prefix runs on" >&2
  exit 1
fi
# A reader that waits for the end, bounded: 124 from timeout is a pipe that
# never ended.
output=$(timeout 60 bash -c '"$0" run "$1" "$2" exit 4 2>&1 </dev/null | cat' \
  "$here/session_display.sh" "$dir" "$launcher")
status=$?
if [ "$status" -eq 124 ]; then
  echo "pipe_end: the pipe did not end within 60 s" >&2
  exit 1
fi
# The pipeline's status is cat's; the launcher's own code is checked by a
# start whose output is a file.
case "$output" in
*pid*) ;;
*) echo "pipe_end: no report of the application in: $output" >&2; exit 1 ;;
esac
echo "pipe ended, output: $(printf '%s' "$output" | wc -l) lines"
