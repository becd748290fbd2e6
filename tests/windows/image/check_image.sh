#!/usr/bin/env bash
# Checks a launcher image's header and imports: GUI subsystem 5.2 and exactly
# the three system modules, nothing of the C++ runtime or of pthreads.
set -euo pipefail
image=$1
dump=$(x86_64-w64-mingw32-objdump -p "$image")
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' <<<"$dump" || fail "subsystem is not 2 (GUI)"
grep -Eq '^MajorSubsystemVersion[[:space:]]+5$' <<<"$dump" || fail "subsystem major version is not 5"
grep -Eq '^MinorSubsystemVersion[[:space:]]+2$' <<<"$dump" || fail "subsystem minor version is not 2"
imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print $3}' | sort | tr '\n' ' ')
case "$imports" in
  "KERNEL32.dll SHELL32.dll msvcrt.dll ") ;;
  *) fail "imports are: $imports" ;;
esac
echo "image ok: $imports"
