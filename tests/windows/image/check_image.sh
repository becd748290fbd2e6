#!/usr/bin/env bash
# Checks a launcher image against the header settings of every launcher: an
# x86-64 image of subsystem version 5.2 (GUI, 2, unless the second argument
# says 3, console), 8 MiB / 4 KiB stack, 1 MiB / 4 KiB
# heap, address-space randomisation with high entropy, NX, large-address
# aware, stripped, no timestamp, no exports, no debug directory, exactly the
# three system modules imported, and the
# resources: icons 1 to 7, icon group 1, version 1 and manifest 1, all
# language neutral; with "none" as the third argument (a launcher image,
# which the packer gives its resources), none at all.
#   check_image.sh <image> [<subsystem> [none]]
set -euo pipefail
image=$1
subsystem=${2:-2}
resources_expected=${3:-packed}
dump=$(x86_64-w64-mingw32-objdump -p "$image")
fail() { echo "FAIL: $image: $*" >&2; exit 1; }
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$dump"; }
expect_field() {
  local value
  value=$(field "$1")
  [ $((16#$value)) -eq $(($2)) ] || fail "$1 is 0x$value, not $2"
}

grep -q 'file format pei-x86-64' <<<"$dump" || fail "not an x86-64 PE image"
expect_field Magic 0x20b
expect_field Subsystem "$subsystem"
expect_field MajorSubsystemVersion 5
expect_field MinorSubsystemVersion 2
expect_field SizeOfStackReserve 8388608
expect_field SizeOfStackCommit 4096
expect_field SizeOfHeapReserve 1048576
expect_field SizeOfHeapCommit 4096
dll=$((16#$(field DllCharacteristics)))
# 0x20 high-entropy VA, 0x40 dynamic base, 0x100 NX compatible.
[ $((dll & 0x160)) -eq $((0x160)) ] || fail "DllCharacteristics 0x$(field DllCharacteristics) lacks 0x160"
characteristics=$((16#$(field Characteristics | sed 's/^0x//')))
# 0x2 executable, 0x4 line numbers and 0x8 symbols stripped, 0x20 large
# address aware, 0x200 debug information removed; 0x2000 (DLL) absent.
[ $((characteristics & 0x22e)) -eq $((0x22e)) ] || fail "Characteristics $characteristics lacks 0x22e"
[ $((characteristics & 0x2000)) -eq 0 ] || fail "the image is a DLL"
grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$dump" || fail "the image has a timestamp"
grep -Eq '^Entry 0 0+ 00000000 Export Directory' <<<"$dump" || fail "the image has an export directory"
grep -Eq '^Entry 6 0+ 00000000 Debug Directory' <<<"$dump" || fail "the image has a debug directory"
x86_64-w64-mingw32-objdump -t "$image" 2>&1 | grep -q 'no symbols' || fail "the image has symbols"

imports=$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print $3}' | sort | tr '\n' ' ')
case "$imports" in
  "KERNEL32.dll SHELL32.dll msvcrt.dll ") ;;
  *) fail "imports are: $imports" ;;
esac

# The resource tree as type/id/language lines, from objdump's listing: type
# entries are indented by two blanks, names by five, languages by seven.
resources=$(awk '
  /^[0-9a-f]+   Entry: ID:/     { type = $4; sub(/,$/, "", type) }
  /^[0-9a-f]+     Entry: ID:/   { name = $4; sub(/,$/, "", name) }
  /^[0-9a-f]+       Entry: ID:/ { language = $4; sub(/,$/, "", language); print type, name, language }
  /Entry: name:/                { print "named entry" }' <<<"$dump" |
  while read -r type name language; do
    [ "$type" = named ] && { echo -n "named "; continue; }
    echo -n "$((type))/$((name))/$((16#$language)) "
  done)
expected="3/1/0 3/2/0 3/3/0 3/4/0 3/5/0 3/6/0 3/7/0 14/1/0 16/1/0 24/1/0 "
if [ "$resources_expected" = none ]; then
  expected=""
  grep -Eq '^Entry 2 0+ 00000000 Resource Directory' <<<"$dump" || fail "the image has a resource directory"
fi
[ "$resources" = "$expected" ] || fail "resources are: $resources"
echo "image ok: $imports; resources $resources"
