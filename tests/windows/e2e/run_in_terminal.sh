#!/usr/bin/env bash
# Runs a Windows test program on a real console: under a pseudo-terminal
# (script), where Wine gives a console program a console whose events reach
# every process attached to it. Without a terminal, Wine's console programs
# have no usable console. The program's own output goes to a file, read
# back here, so that the console's screen holds only what its tests put
# there; its exit status is the test's.
#   run_in_terminal.sh <wine-exec> <program> [arguments...]
set -uo pipefail
wine_exec=$1
shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
command=$(printf '%q ' "$wine_exec" "$@")
script -qec "$command >$(printf '%q' "$log") 2>&1" /dev/null </dev/null >/dev/null
status=$?
tr -d '\r' <"$log"
exit $status
