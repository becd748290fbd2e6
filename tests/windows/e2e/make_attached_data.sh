#!/usr/bin/env bash
# make_attached_data.sh OUT ROOT FILE...: attached data for test launchers,
# with the host's zstd: a 16-byte header, the file table in the order given
# (the first file is what a host run loads) and one frame without content
# size or checksum. FILE is relative to ROOT, with / between directories.
set -euo pipefail
out=$1 root=$2
shift 2
[ $# -gt 0 ] || { echo "make_attached_data.sh: no files" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian unsigned integer of $2 bytes.
le() {
  local value=$1 bytes=$2 i
  for ((i = 0; i < bytes; i++)); do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}

: >"$work/table"
: >"$work/contents"
count=$#
index=0
for file in "$@"; do
  index=$((index + 1))
  flags=0
  [ $index -eq $count ] && flags=4
  size=$(stat -L -c %s "$root/$file")
  {
    le $flags 4
    le "$size" 8
    printf '%s' "${file//\//\\}" | iconv -f UTF-8 -t UTF-16LE
    printf '\x00\x00'
  } >>"$work/table"
  cat "$root/$file" >>"$work/contents"
done
zstd -q "-${TARQEN_ZSTD_LEVEL:-3}" -T0 --no-content-size --no-check -c "$work/contents" >"$work/stream"
{
  le "$(stat -c %s "$work/table")" 8
  le "$(stat -c %s "$work/stream")" 8
  cat "$work/table" "$work/stream"
} >"$out.tmp"
mv "$out.tmp" "$out"
