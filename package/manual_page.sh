#!/bin/sh
# The manual page tarqen(1), made by help2man from the packer's own help, so
# that it lists every command and option the packer has and cannot drift:
#
#   manual_page.sh PACKER INCLUDE CHANGELOG OUTPUT
#
# help2man reads the help of one program; the packer has one help per
# command. A wrapper named tarqen answers --version with the packer's and
# --help with the overview followed by each user command's --help-all, in
# the shape help2man reads: the usage lines first, a heading per command,
# two blanks between an option and its text.
set -eu

if [ "$1" = --wrapped ]; then
  packer=$2
  shift 2
  if [ "${1:-}" = --version ]; then exec "$packer" --version; fi
  echo "Usage: tarqen pack [options] APPDIR"
  echo "  or:  tarqen inspect [options] EXE"
  echo "  or:  tarqen sign [options] EXE"
  echo "  or:  tarqen help [COMMAND] | --version"
  "$packer" help | sed '1,/^$/d'
  for command in pack inspect sign; do
    echo
    echo "The $command command:"
    # The option column is 28 wide; a name that fills it leaves one blank,
    # which help2man would read as part of the name.
    # The heading's next line is indented, as help2man wants of a subsection.
    "$packer" "$command" --help-all | sed -e '1s/^usage: /  /' -e "s/^Options:\$/Options of tarqen $command:/" \
      -e "s/^More options (--help-all):\$/More options of tarqen $command (--help-all):/" \
      -e 's/^\(  -.\{23\}[^ ]\) \([^ ]\)/\1  \2/'
  done
  exit 0
fi

packer=$1 include=$2 changelog=$3 output=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
printf '#!/bin/sh\nexec sh "%s" --wrapped "%s" "$@"\n' "$script" "$packer" >"$work/tarqen"
chmod +x "$work/tarqen"
# The page's date is the release's, from the changelog's trailer line, so
# that every build of one version makes the same page.
release=$(sed -n 's/^ -- .*  \([A-Z][a-z][a-z], .*\)$/\1/p' "$changelog" | head -n 1)
SOURCE_DATE_EPOCH=$(date -u -d "$release" +%s) LC_ALL=C.UTF-8 help2man --no-info --section=1 \
  --name="pack a Windows application folder into one executable" --include="$include" \
  --output="$output.tmp" "$work/tarqen"
mv "$output.tmp" "$output"
