#!/usr/bin/env bash
# The Debian package as a user meets it: made from this checkout's build,
# checked by lintian, installed with apt-get, used from a folder outside the
# checkout (a pack as an unprivileged user, the same executable byte for byte
# as the checkout's packer makes, again with every cross tool hidden, run
# under Wine; the consumer example built
# against the installed CMake package and its launcher run), then removed
# with nothing of its file list left. A tarqen package installed before is
# taken out for the test and put back afterwards.
#
# The zip of tarqen.exe that ./tarqen package puts beside it: its listing,
# the same bytes when it is made again from its files, and its packer's
# start under Wine.
#
#   package_test.sh SOURCE_DIR HOST_BINARY_DIR APP_DIR TOOL_DIR WINDOWS_ZIP
# (APP_DIR: the sample whose entry is a DLL; TOOL_DIR: the one whose entry is
# a console EXE, packed from the console launcher image.)
set -euo pipefail
source_dir=$1 host_dir=$2 app_dir=$3 tool_dir=$4 windows_zip=$5
checkout_packer="$host_dir/packer/tarqen-pack"
wine_exec="$source_dir/cmake/wine-exec"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi; }
# It changes the system's packages, so it runs only when asked: CI asks,
# and so does anyone who sets TARQEN_PACKAGE_TEST=1.
if [ "${TARQEN_PACKAGE_TEST:-}" != 1 ]; then
  echo "skipped: the package test installs tarqen system-wide; TARQEN_PACKAGE_TEST=1 runs it"
  exit 77
fi
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "skipped: installing a package needs root (or sudo without a password)"
  exit 77
fi
fail() { echo "FAILED: $*" >&2; exit 1; }
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }
installed() { dpkg-query -W -f='${Status}' tarqen 2>/dev/null | grep -q 'install ok installed'; }

# One package test at a time on this machine, whichever checkout runs it.
exec 9>/tmp/tarqen-package-test.lock
flock -w 600 9 || fail "another package test holds /tmp/tarqen-package-test.lock"

work=$(mktemp -d /tmp/tarqen-package-test.XXXXXX)
chmod 755 "$work"
previous=""
finish() {
  local rc=$?
  installed && apt_get remove --purge tarqen >/dev/null 2>&1 || true
  if [ -n "$previous" ]; then
    apt_get install "$previous" >/dev/null 2>&1 || echo "the earlier tarqen package could not be put back: $previous" >&2
  fi
  rm -rf "$work"
  exit $rc
}
trap finish EXIT

if installed; then
  echo "tarqen $(dpkg-query -W -f='${Version}' tarqen) is installed: taking it out for the test"
  mkdir "$work/previous"
  (cd "$work/previous" && as_root dpkg-repack tarqen >/dev/null)
  previous=$(ls "$work/previous"/tarqen_*.deb)
  apt_get remove --purge tarqen >/dev/null
fi

# The package of this build, named as ./tarqen package names it.
version=$("$checkout_packer" --version)
version=${version#tarqen }
cpack --config "$host_dir/CPackConfig.cmake" -B "$work/cpack" -D "CPACK_OUTPUT_FILE_PREFIX=$work/deb" \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/deb/tarqen_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made $(ls "$work/deb") instead of $(basename "$deb")"

echo "== $(basename "$windows_zip")"
zip_folder="tarqen_${version}_windows_x86-64"
[ "$(basename "$windows_zip")" = "$zip_folder.zip" ] || fail "the zip is $(basename "$windows_zip"), not $zip_folder.zip"
listing=$(python3 -c 'import sys, zipfile
for entry in zipfile.ZipFile(sys.argv[1]).infolist():
    print(entry.filename, "%04d-%02d-%02d %02d:%02d:%02d" % entry.date_time, oct(entry.external_attr >> 16))' "$windows_zip")
expected_listing="$zip_folder/launcher-console.exe 1980-01-01 00:00:00 0o100644
$zip_folder/launcher-gui.exe 1980-01-01 00:00:00 0o100644
$zip_folder/tarqen.exe 1980-01-01 00:00:00 0o100644"
[ "$listing" = "$expected_listing" ] || fail "the zip lists:
$listing
instead of:
$expected_listing"
mkdir "$work/zip"
python3 -m zipfile -e "$windows_zip" "$work/zip"
python3 "$source_dir/package/windows_zip.py" "$work/again.zip" "$zip_folder" "$work/zip/$zip_folder"/*
cmp -s "$windows_zip" "$work/again.zip" || fail "the zip made again from its own files differs"
zipped_version=$("$wine_exec" "$work/zip/$zip_folder/tarqen.exe" --version)
[ "$zipped_version" = "tarqen $version" ] || fail "the zipped tarqen.exe says: $zipped_version"

echo "== lintian"
lintian_output=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_output" ] || printf '%s\n' "$lintian_output"
! grep -q '^E: ' <<<"$lintian_output" || fail "lintian reports errors"

echo "== apt-get install ./$(basename "$deb")"
mapfile -t package_paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$')
# Wine's package rewrites its own zlib1.dll in place whenever a file below
# the paths it watches comes or goes; Wine programs of other tests that
# start meanwhile fail (0xC0000135). The package stays out of them.
for watched in $(sed -n 's/^interest[a-z-]* \(\/.*\)/\1/p' /var/lib/dpkg/info/libwine*.triggers 2>/dev/null); do
  for path in "${package_paths[@]}"; do
    case "$path/" in "$watched"/*) fail "$path lies below $watched, which a trigger of Wine's package watches" ;; esac
  done
done
existed_before=()
for path in "${package_paths[@]}"; do
  [ -e "$path" ] && existed_before+=("$path")
done
for path in "${existed_before[@]}"; do
  [ -d "$path" ] || fail "$path is there before the package is installed"
done
(cd "$work/deb" && apt_get install "./$(basename "$deb")") >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }
[ "$(command -v tarqen)" = /usr/bin/tarqen ] || fail "tarqen is $(command -v tarqen), not /usr/bin/tarqen"
[ "$(tarqen --version)" = "tarqen $version" ] || fail "tarqen --version says $(tarqen --version)"
! grep -q -a "$source_dir" /usr/bin/tarqen /usr/lib/tarqen/launcher-gui.exe /usr/lib/tarqen/launcher-console.exe ||
  fail "the installed packer or its launcher images name the checkout"
# The manual page lists each option of every user command in that
# command's part, as the installed packer's --help-all gives them: made
# from that help, it cannot miss one, and a page of another build would.
page=$(MANWIDTH=120 man tarqen 2>/dev/null) || fail "man tarqen shows no page"
for command in pack inspect sign; do
  part=$(awk -v heading="The $command command:" '$0 ~ /^   The [a-z]+ command:$/ { inside = ($0 == "   " heading) } inside' <<<"$page")
  [ -n "$part" ] || fail "man tarqen has no part for tarqen $command"
  mapfile -t options < <(tarqen "$command" --help-all | grep -o '^  -[^ ]*' | tr ',' '\n' | sed 's/^ *//; s/\[=.*//')
  [ "${#options[@]}" -ge 6 ] || fail "tarqen $command --help-all lists ${#options[@]} options"
  for option in "${options[@]}"; do
    grep -qE -- "^ +(-[a-z],)?$option( |\[|,|$)" <<<"$part" || fail "man tarqen does not list tarqen $command $option"
  done
done
# The packer writes every executable itself: the package needs no cross tool.
depends=$(dpkg-deb -f "$deb" Depends)
! grep -q 'mingw\|binutils\|g++' <<<"$depends" || fail "the package depends on a cross tool: $depends"

# Everything below happens outside the checkout; nothing of it may write
# into the package's folders.
touch "$work/before-use"
user=nobody
mkdir -p "$work/user/app" "$work/user/tool"
cp -r "$app_dir/." "$work/user/app/"
cp -r "$tool_dir/." "$work/user/tool/"
chown -R "$user" "$work/user"
as_user() { as_root setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups env HOME="$work/user" "$@"; }

echo "== tarqen pack, as $user, in $work/user"
velmora=(--entry gui.dll --product Velmora --version 1.2.27 --level 3)
(cd "$work/user" && as_user tarqen pack --quiet "${velmora[@]}" app) || fail "the installed tarqen pack failed"
[ -f "$work/user/Velmora.exe" ] || fail "no Velmora.exe"
mkdir "$work/checkout"
"$checkout_packer" pack --quiet "${velmora[@]}" --output "$work/checkout/Velmora.exe" "$work/user/app"
cmp "$work/user/Velmora.exe" "$work/checkout/Velmora.exe" || fail "the installed packer's executable differs"
tool=(--entry velmora_tool.exe --level 3 --parallel-extraction=2)
(cd "$work/user" && as_user tarqen pack --quiet "${tool[@]}" --output Tool.exe tool) ||
  fail "the installed tarqen pack failed on the EXE entry"
"$checkout_packer" pack --quiet "${tool[@]}" --output "$work/checkout/Tool.exe" "$work/user/tool"
cmp "$work/user/Tool.exe" "$work/checkout/Tool.exe" || fail "the installed packer's console executable differs"

# Where no x86_64-w64-mingw32 tool is there at all: in a mount namespace of
# its own, each of them (commands, the compiler's own folders, the sysroot's
# libraries) is covered by an empty file or folder, and the pack, traced,
# starts no program but itself and writes the same bytes.
if unshare --mount true 2>/dev/null; then
  echo "== tarqen pack with every x86_64-w64-mingw32 tool hidden"
  cat >"$work/hidden.sh" <<'HIDE'
set -e
for tool in /usr/bin/x86_64-w64-mingw32-*; do mount --bind /dev/null "$tool"; done
for folder in /usr/lib/gcc/x86_64-w64-mingw32 /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/include; do
  [ -d "$folder" ] && mount -t tmpfs none "$folder"
done
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && x86_64-w64-mingw32-g++-posix --version >/dev/null 2>&1; then
  echo "the cross compiler still runs" >&2; exit 3
fi
strace -f -qq -e trace=execve -e signal=none -o "$1/hidden.trace" tarqen pack --quiet "${@:2}"
HIDE
  as_root unshare --mount --propagation private bash "$work/hidden.sh" "$work" "${velmora[@]}" \
    --output "$work/hidden.exe" "$work/user/app" || fail "tarqen pack failed with the cross tools hidden"
  cmp "$work/hidden.exe" "$work/checkout/Velmora.exe" || fail "the executable packed without cross tools differs"
  started=$(grep -c 'execve(' "$work/hidden.trace")
  [ "$started" = 1 ] || fail "the pack started $((started - 1)) other programs: $(grep 'execve(' "$work/hidden.trace")"
else
  echo "== (no mount namespace here: the pack with the cross tools hidden is not tried)"
fi

# The same messages and exit codes as the checkout's packer, mistakes too.
check_same() {
  local installed_rc=0 checkout_rc=0
  (cd "$work/user" && as_user tarqen "$@") >"$work/installed.out" 2>"$work/installed.err" || installed_rc=$?
  (cd "$work/user" && "$checkout_packer" "$@") >"$work/checkout.out" 2>"$work/checkout.err" || checkout_rc=$?
  [ "$installed_rc" = "$checkout_rc" ] || fail "tarqen $*: exit $installed_rc installed, $checkout_rc from the checkout"
  cmp -s "$work/installed.err" "$work/checkout.err" || fail "tarqen $*: other messages: $(cat "$work/installed.err")"
}
check_same pack --fast app
check_same pack "${velmora[@]}" --parallel-extraction 3 app
check_same inspect --verify Velmora.exe
check_same sign --sign-password=s3cr3t Velmora.exe

echo "== Velmora.exe under Wine"
rc=0
output=$(cd "$work/user" && "$wine_exec" ./Velmora.exe "two words" --exit 3 </dev/null 2>&1 | tr -d '\r') || rc=$?
printf '%s\n' "$output" | head -5
[ "$rc" = 3 ] || fail "Velmora.exe ended with $rc, not 3"
grep -qF '    [1] "two words"' <<<"$output" || fail "Velmora.exe did not get its arguments"
dll=$(sed -n 's/^  this DLL: //p' <<<"$output")
[ -n "$dll" ] || fail "the application did not start"
prefix=${TARQEN_WINEPREFIX:-$source_dir/out/wine}
directory="$prefix/drive_c/${dll#C:\\}"
directory=${directory//\\//}
[ ! -e "${directory%/*}" ] || fail "the target directory ${directory%/*} is still there"

echo "== examples/consumer against the installed CMake package"
cmake -S "$source_dir/examples/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/examples/consumer/mingw-w64-x86_64.cmake" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "the consumer does not configure"; }
grep -q '^tarqen_DIR:PATH=/usr/x86_64-w64-mingw32/share/cmake/tarqen$' "$work/consumer/CMakeCache.txt" ||
  fail "find_package(tarqen) found $(grep '^tarqen_DIR' "$work/consumer/CMakeCache.txt")"
cmake --build "$work/consumer" >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the consumer does not build"; }
rc=0
output=$(cd "$work/consumer" && "$wine_exec" ./Greeter.exe one "two words" </dev/null 2>&1 | tr -d '\r') || rc=$?
expected=$'argument 1: one\nargument 2: two words\ngreeting: Hello from a file beside the DLL.'
[ "$output" = "$expected" ] || fail "Greeter.exe printed: $output"
[ "$rc" = 2 ] || fail "Greeter.exe ended with $rc, not 2"
[ "$(tarqen inspect "$work/consumer/Greeter.exe" | sed -n 's/^ *execution level *//p')" = asInvoker ] ||
  fail "Greeter.exe is not asInvoker: $(tarqen inspect "$work/consumer/Greeter.exe")"

# The installed tarqen_add_launcher() checks its values with the packer, as
# the checkout's does: a refused value stops the configuration. This project's
# toolchain file sets no CMAKE_FIND_ROOT_PATH, so the forwarder is found.
mkdir "$work/refused"
cat >"$work/refused/toolchain.cmake" <<'CMAKE'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
CMAKE
cat >"$work/refused/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(refused CXX)
find_package(tarqen CONFIG REQUIRED)
tarqen_add_launcher(refused ATTACHED_DATA "${CMAKE_CURRENT_LIST_FILE}" PRODUCT Refused VERSION 1.0.0
  EXECUTION_LEVEL asInvoker TARGET_SPEC "C:\\Program Files\\Refused\\run_{PID}")
CMAKE
if cmake -S "$work/refused" -B "$work/refused/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/refused/toolchain.cmake" >"$work/refused.log" 2>&1; then
  fail "tarqen_add_launcher() took a target spec that a standard user cannot write"
fi
grep -q 'tarqen check-image: --target-spec' "$work/refused.log" || { cat "$work/refused.log"; fail "no packer message"; }
grep -q '^tarqen_DIR:PATH=/usr/lib/cmake/tarqen$' "$work/refused/build/CMakeCache.txt" ||
  fail "without a find root, find_package(tarqen) found $(grep '^tarqen_DIR' "$work/refused/build/CMakeCache.txt")"

written=$(find /usr/bin/tarqen /usr/lib/tarqen /usr/lib/cmake/tarqen \
  /usr/x86_64-w64-mingw32/share/cmake/tarqen -newer "$work/before-use")
[ -z "$written" ] || fail "written below /usr: $written"

echo "== apt-get remove --purge tarqen"
apt_get remove --purge tarqen >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove failed"; }
for path in "${package_paths[@]}"; do
  keep=0
  for before in "${existed_before[@]}"; do [ "$path" = "$before" ] && keep=1; done
  [ $keep = 1 ] || [ ! -e "$path" ] || fail "$path is left after the removal"
done
echo "package test passed: ${#package_paths[@]} paths installed and removed"
