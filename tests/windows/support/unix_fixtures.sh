#!/usr/bin/env bash
# unix_fixtures.sh setup|cleanup DIR: what the Windows tests cannot make from
# inside Wine. DIR/links holds Unix symlinks to directories (Wine shows them
# as reparse points): tree/link for the removal, planted (to reach) for the
# extraction; a 4 MiB tmpfs at DIR/small-drive becomes the Wine drive
# T:, a real file system that fills up, and a 1 MiB one at DIR/cache-drive
# becomes U: for the extraction cache's fills (a test of its own fills it,
# apart from T:'s). Mounting needs root; without it the drives are simply
# not mapped and their tests skip. DIR/deep is the deepest tree
# of one-letter directories that Wine can reach: Wine's own form of a path
# is the prefix's dosdevices/z: and the Unix path, and that must stay within
# the Unix limit of 4095 bytes with some room that Wine needs besides (made
# here: Wine creates such a tree slowly).
set -u
dir=$(realpath -m "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=${TARQEN_WINEPREFIX:-$here/../../../out/wine}
drive="$prefix/dosdevices/t:"
mountPoint="$dir/small-drive"
cacheDrive="$prefix/dosdevices/u:"
cacheMountPoint="$dir/cache-drive"

# mount_drive MOUNT_POINT SIZE DOSDEVICE: a tmpfs of SIZE, emptied, mapped.
mount_drive() {
  mkdir -p "$1"
  if mountpoint -q "$1" || mount -t tmpfs -o "size=$2" tarqen-small-drive "$1" 2>/dev/null; then
    rm -rf "${1:?}"/*
    mkdir "$1/tarqen-small-drive"
    ln -sfn "$1" "$3"
  else
    rm -f "$3"
    echo "unix_fixtures: cannot mount a tmpfs (not root?): the full-disk test will skip" >&2
  fi
}

case "$1" in
setup)
  rm -rf "$dir/links"
  mkdir -p "$dir/links/tree" "$dir/links/outside/inner"
  printf own >"$dir/links/tree/own.txt"
  printf kept >"$dir/links/outside/kept.txt"
  printf kept >"$dir/links/outside/inner/kept2.txt"
  ln -s ../outside "$dir/links/tree/link"
  # A link planted on the way to a target directory, for the extraction.
  mkdir -p "$dir/links/reach"
  ln -s reach "$dir/links/planted"
  # A directory whose data is a link to a directory beside it, for the
  # decoy test: it fills both and moves the directory where it plants one
  # (Wine moves a link's target, never the link itself).
  mkdir -p "$dir/links/proof-run" "$dir/links/proof-target"
  ln -s "$dir/links/proof-target" "$dir/links/proof-run/data"
  rm -rf "$dir/deep"
  mkdir -p "$dir/deep"
  wineForm="$(cd "$prefix" && pwd)/dosdevices/z:$dir/deep"
  levels=$(( (4095 - ${#wineForm} - 2 - 16) / 2 ))
  chunk=$(printf 'a/%.0s' $(seq 100))
  (
    cd "$dir/deep"
    while [ "$levels" -gt 0 ]; do
      step=$(( levels < 100 ? levels : 100 ))
      mkdir -p "${chunk:0:$((2 * step))}"
      cd "${chunk:0:$((2 * step))}"
      levels=$((levels - step))
    done
    printf deep >f
  )
  mount_drive "$mountPoint" 4m "$drive"
  mount_drive "$cacheMountPoint" 1m "$cacheDrive"
  ;;
cleanup)
  rm -f "$drive" "$cacheDrive"
  mountpoint -q "$mountPoint" && umount "$mountPoint"
  mountpoint -q "$cacheMountPoint" && umount "$cacheMountPoint"
  rm -rf "$dir/links" "$dir/deep"
  ;;
esac
exit 0
