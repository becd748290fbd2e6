#!/usr/bin/env bash
# Checks a launcher image, which the packer writes executables from: the
# header settings and imports of every launcher and no resources
# (check_image.sh), and the layout: every section's file offset a multiple
# of 4096 like its address (so that a loader maps each section instead of
# copying it), the settings record in a section of its own, .tarqen, of
# read-only initialized data holding exactly one record, and nothing in the
# file behind the last section's raw data.
#   check_launcher_image.sh <image> <subsystem> <record size>
set -euo pipefail
image=$1
subsystem=$2
record_size=$3
fail() { echo "FAIL: $image: $*" >&2; exit 1; }
"$(dirname "$0")/check_image.sh" "$image" "$subsystem" none >/dev/null

# objdump -h: index, name, size, VMA, LMA, file offset, alignment; the
# flags on the line below.
sections=$(x86_64-w64-mingw32-objdump -h "$image" | awk '
  $1 ~ /^[0-9]+$/ { name = $2; size = $3; offset = $6; getline; print name, size, offset, $0 }')
[ -n "$sections" ] || fail "no sections"
end=0
while read -r name size offset flags; do
  case "$flags" in *CONTENTS*) ;; *) continue ;; esac
  (( 16#$offset % 4096 == 0 )) || fail "$name lies at file offset 0x$offset"
  raw=$(( (16#$size + 4095) / 4096 * 4096 ))
  if (( 16#$offset + raw > end )); then end=$(( 16#$offset + raw )); fi
done <<<"$sections"
[ "$(stat -c %s "$image")" -eq "$end" ] || fail "$(( $(stat -c %s "$image") - end )) bytes lie behind the last section"

record=$(awk '$1 == ".tarqen"' <<<"$sections")
[ -n "$record" ] || fail "no .tarqen section"
read -r _ size _ flags <<<"$record"
[ "$flags" = "CONTENTS, ALLOC, LOAD, READONLY, DATA" ] || fail ".tarqen is $flags"
[ $((16#$size)) -eq "$record_size" ] || fail ".tarqen holds $((16#$size)) bytes, not one record of $record_size"
signature=$(x86_64-w64-mingw32-objdump -s -j .tarqen "$image" | awk '/^ [0-9a-f]+ / && !found { print $2 $3; found = 1 }')
[ "$signature" = "74617271656e2e32" ] || fail ".tarqen begins with $signature, not tarqen.2"
echo "launcher image ok: $(wc -l <<<"$sections") sections at multiples of 4096, .tarqen of $record_size bytes"
