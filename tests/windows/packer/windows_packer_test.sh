#!/usr/bin/env bash
# tarqen.exe under Wine against the Linux packer: for the same folder,
# image and options, the same bytes, the same listing, the same messages on
# the same channel, the same exit codes. One behaviour per case:
#
#   windows_packer_test.sh CASE TARQEN_EXE LINUX_PACKER WINE_EXEC APP_DIR TOOL_DIR
#
# CASE: pack, command-line, attached-data, inspect, signatures, signing-refused,
# non-ascii-names or long-paths.
# (APP_DIR: the sample whose entry is a DLL; TOOL_DIR: the one whose entry
# is an EXE.)
set -uo pipefail
case_name=$1 windows=$2 linux=$3 wine_exec=$4 app_dir=$5 tool_dir=$6
# Wine reads the command line by the locale's character set.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

work=$(mktemp -d /tmp/tarqen-windows-packer-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Each packer works in a directory of its own (linux/, windows/), where
# the same relative names lead to its own outputs, so that what the two
# print names the same paths; the inputs lie in the work directory above.
mkdir linux windows

# run HOST NAME ARGS...: one packer in HOST/, its standard output,
# standard error and exit status kept as HOST/NAME.{out,err,rc}.
run() {
  local host=$1 name=$2
  shift 2
  if [ "$host" = linux ]; then
    (cd "$host" && "$linux" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.rc")
  else
    (cd "$host" && "$wine_exec" "$windows" "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.rc")
  fi
}

# both NAME ARGS...: both packers with the same arguments; what they print
# and their exit status must be the same, byte for byte.
both() {
  local name=$1
  shift
  run linux "$name" "$@"
  run windows "$name" "$@"
  for part in out err rc; do
    if ! cmp -s "linux/$name.$part" "windows/$name.$part"; then
      fail "$name: the $part differs (tarqen $*)"
      diff "linux/$name.$part" "windows/$name.$part" | head -20 >&2
    fi
  done
}

expect_status() {
  local name=$1 status=$2
  [ "$(cat "linux/$name.rc")" = "$status" ] || fail "$name: exit status $(cat "linux/$name.rc"), not $status"
}

# same_output PATH: what both packers wrote under PATH (a file or a tree).
same_output() {
  [ -e "linux/$1" ] || fail "the Linux packer wrote no $1"
  diff -r "linux/$1" "windows/$1" >/dev/null || fail "$1 differs"
}

# A folder beside the samples: levels, an empty file, a file of many equal
# bytes, and names that only their UTF-8 order sorts.
make_mixed_folder() {
  local dir=$1
  mkdir -p "$dir/data/b" "$dir/data/a"
  cp "$app_dir/gui.dll" "$dir/"
  printf 'one' >"$dir/data/a/one.txt"
  : >"$dir/data/b/empty.bin"
  head -c 300000 /dev/zero >"$dir/data/zeros.bin"
  printf 'Z' >"$dir/Zebra.txt"
  printf 'z' >"$dir/aardvark.txt"
}

case "$case_name" in
attached-data)
  # The attached data of the CMake route: sequential, framed, other levels.
  make_mixed_folder mixed
  for folder in "$app_dir" ../mixed; do
    for options in "" "--parallel-extraction 2" "--parallel-extraction 5" "--level 3"; do
      name="data-$(basename "$folder")-${options// /_}"
      # shellcheck disable=SC2086
      both "$name" attached-data --entry gui.dll $options --output "$name.bin" "$folder"
      expect_status "$name" 0
      same_output "$name.bin"
    done
  done
  # What a folder that Windows could not hold gets: the same refusal.
  mkdir -p refused/case refused/device refused/accent
  cp "$app_dir/gui.dll" refused/case/ && touch refused/case/Read.me refused/case/READ.ME
  cp "$app_dir/gui.dll" refused/device/ && touch refused/device/CON.txt
  cp "$app_dir/gui.dll" refused/accent/ && touch "refused/accent/é.txt" "refused/accent/É.txt"
  # (Wine shows a link to a file as the file, a link to a directory as one.)
  mkdir -p refused/link/target && cp "$app_dir/gui.dll" refused/link/ && ln -s target refused/link/linked
  for folder in refused/case refused/device refused/accent refused/link; do
    name="refused-$(basename "$folder")"
    both "$name" attached-data --entry gui.dll --output "$name.bin" "../$folder"
    expect_status "$name" 1
    [ ! -e "windows/$name.bin" ] || fail "$name: tarqen.exe wrote its output"
  done
  both missing-entry attached-data --entry nothing.dll --output missing.bin ../mixed
  expect_status missing-entry 1
  ;;
pack)
  # Executables written by both packers from the same folder and options,
  # every option that changes the image: byte for byte the same; each one
  # that tarqen.exe wrote then runs under Wine to the application's exit.
  python3 - icon.png <<'EOF_PNG'
import struct, sys, zlib
size = 256
rows = b"".join(b"\0" + b"".join(bytes((x, y, (x * y) % 256, 255)) for x in range(size)) for y in range(size))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
EOF_PNG
  dll="--entry gui.dll --product Velmora --version 1.2.27"
  spec='{CACHE_DIR}\Velmora\run_{PID}_{TIME_US}_{RANDOM}'
  while IFS='|' read -r name folder options; do
    read -ra arguments <<<"$options"
    both "pack-$name" pack -q "${arguments[@]//@SPEC@/$spec}" --output "$name.exe" "$folder"
    expect_status "pack-$name" 0
    same_output "$name.exe"
  done <<EOF_CASES
dll|$app_dir|$dll
dll-console|$app_dir|$dll --console
dll-as-invoker|$app_dir|$dll --execution-level asInvoker
dll-highest|$app_dir|$dll --execution-level highestAvailable --target-spec @SPEC@
dll-cache|$app_dir|$dll --cache
dll-frames|$app_dir|$dll --parallel-extraction=3
dll-frames-picked|$app_dir|$dll --parallel-extraction
dll-icon|$app_dir|$dll --icon ../icon.png
dll-versions|$app_dir|--entry gui.dll --product Velmora --version 2.0.1 --file-version 2.0.1.7 --manifest-name Velmora.Desk
exe|$tool_dir|--entry velmora_tool.exe
exe-windowed|$tool_dir|--entry velmora_tool.exe --windowed --execution-level asInvoker
exe-target-spec|$tool_dir|--entry velmora_tool.exe --target-spec @SPEC@ --execution-level asInvoker
exe-everything|$tool_dir|--entry velmora_tool.exe --console --cache --parallel-extraction=2 --icon ../icon.png --product Tool --version 3.1.4 --file-version 3.1.4.1 --execution-level asInvoker
EOF_CASES
  for image in dll dll-console dll-highest dll-cache dll-frames exe exe-target-spec exe-everything; do
    (cd windows && "$wine_exec" "./$image.exe" "two words" --exit 7 </dev/null >"$image.run" 2>&1)
    status=$?
    [ "$status" = 7 ] || fail "$image.exe ended with $status, not the application's 7: $(tr -d '\r' <"windows/$image.run")"
    grep -q "this \(DLL\|EXE\): " "windows/$image.run" || fail "$image.exe: the application did not report: $(cat "windows/$image.run")"
  done
  ;;
command-line)
  # The overview, every command's help and the mistakes that need no
  # folder: the same text on the same channel, the same exit status.
  mkdir app && cp "$app_dir/gui.dll" app/
  index=0
  while IFS= read -r line; do
    read -ra arguments <<<"$line"
    index=$((index + 1))
    both "line-$index" "${arguments[@]}"
  done <<EOF_LINES

help
help pack
pack --help
inspect --help
sign --help
attached-data --help
check-image --help
--version
bogus
pack --entry
pack ../app
pack --entry gui.dll ../app
pack --level 99 --entry gui.dll ../app
pack --parallel-extraction 3 --entry gui.dll ../app
pack --entry ../gui.dll --product P --version 1.0.0 ../app
pack --entry gui.dll --product P --version 1.0.0 --target-spec C:\\x ../app
pack --entry gui.dll --product P --version 1.0.0 --output missing/P.exe ../app
pack --sign-password secret --entry gui.dll ../app
inspect
inspect --sbom --json x.exe
attached-data --entry gui.dll ../app
EOF_LINES
  ;;
inspect)
  # Images of the Linux packer: the DLL sample as it is, the EXE sample
  # with the options that change what inspect shows.
  "$linux" pack -q --entry gui.dll --product Velmora --version 1.2.27 --output Velmora.exe "$app_dir" ||
    fail "the Linux packer did not pack the DLL sample"
  "$linux" pack -q --entry velmora_tool.exe --console --cache --parallel-extraction=2 --execution-level asInvoker \
    --output Tool.exe "$tool_dir" || fail "the Linux packer did not pack the EXE sample"
  for image in Velmora.exe Tool.exe; do
    for options in "" "--json" "--verify" "--verify --json" "--sbom"; do
      name="inspect-${image%.exe}-${options// /_}"
      # shellcheck disable=SC2086
      both "$name" inspect $options "../$image"
      expect_status "$name" 0
    done
    both "extract-$image" inspect --extract "files-${image%.exe}" "../$image"
    expect_status "extract-$image" 0
    same_output "files-${image%.exe}"
  done
  # A damaged byte in the attached data, and a cut-off image.
  cp Velmora.exe Damaged.exe
  size=$(stat -c %s Damaged.exe)
  printf '\xff' | dd of=Damaged.exe bs=1 seek=$((size - 200)) conv=notrunc status=none
  head -c $((size / 2)) Velmora.exe >Short.exe
  printf 'not an image' >Text.exe
  for image in Damaged.exe Short.exe Text.exe missing.exe; do
    both "verify-$image" inspect --verify "../$image"
    expect_status "verify-$image" 1
  done
  ;;
signatures)
  # The signatures of the PE files inside, read by the system's CryptoAPI
  # in tarqen.exe and by osslsigncode on Linux: a sound one by a
  # self-signed key, one whose file changed after signing, one whose
  # issuer the signature does not carry, and the image's own signature.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 3650 \
    -subj "/C=DE/O=Velmora Test/CN=Velmora Release" 2>/dev/null
  openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:secret
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.pem -out ca.crt -days 3650 -subj "/CN=Velmora CA" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout leaf.pem -out leaf.csr -subj "/CN=Velmora Leaf" 2>/dev/null
  openssl x509 -req -in leaf.csr -CA ca.crt -CAkey ca.pem -CAcreateserial -out leaf.crt -days 3650 2>/dev/null
  openssl pkcs12 -export -inkey leaf.pem -in leaf.crt -out leaf.pfx -passout pass:secret
  printf 'secret\n' >password.txt
  sign_copy() { osslsigncode sign -pkcs12 "$1" -pass secret -h sha256 -in "$app_dir/velmora_core.dll" -out "$2" >/dev/null; }
  mkdir sound changed foreign forged
  for folder in sound changed foreign forged; do cp "$app_dir/gui.dll" "$folder/"; done
  sign_copy key.pfx sound/velmora_core.dll
  sign_copy key.pfx changed/velmora_core.dll
  sign_copy leaf.pfx foreign/velmora_core.dll
  sign_copy key.pfx forged/velmora_core.dll
  # A byte of the code, and a byte of the signature value at the file's end.
  printf '\xff' | dd of=changed/velmora_core.dll bs=1 seek=1536 conv=notrunc status=none
  size=$(stat -c %s forged/velmora_core.dll)
  printf '\x5a' | dd of=forged/velmora_core.dll bs=1 seek=$((size - 40)) conv=notrunc status=none
  for folder in sound changed foreign forged; do
    "$linux" pack -q --entry gui.dll --product Signed --version 1.0.0 --output "$folder.exe" "$folder" ||
      fail "the Linux packer did not pack $folder"
  done
  "$linux" sign -q --sign-cert key.pfx --sign-password-file password.txt --output own.exe sound.exe ||
    fail "the Linux packer did not sign sound.exe"
  for image in sound changed foreign own; do
    for options in "" "--json" "--verify" "--sbom"; do
      name="signatures-$image-${options// /_}"
      # shellcheck disable=SC2086
      both "$name" inspect $options "../$image.exe"
    done
  done
  expect_status signatures-changed---verify 1
  # A signature that does not verify is broken on both; the reason is each
  # tool's own words.
  run linux forged inspect --verify ../forged.exe
  run windows forged inspect --verify ../forged.exe
  for host in linux windows; do
    [ "$(cat "$host/forged.rc")" = 1 ] || fail "forged: $host exits with $(cat "$host/forged.rc")"
    grep -q '^tarqen inspect: ../forged.exe: entry 2 (velmora_core.dll): its signature is broken: its signature does not verify (' \
      "$host/forged.err" || fail "forged: $host says: $(cat "$host/forged.err")"
  done
  ;;
signing-refused)
  # Every way to sign is refused, with the command that signs on Windows,
  # on standard error alone, before anything is written.
  refusal="tarqen.exe does not sign; sign the packed executable with signtool sign /fd SHA256 /f FILE.pfx /tr URL /td SHA256 EXE (a key on a token: /sha1 THUMBPRINT instead of /f FILE.pfx)"
  "$linux" pack -q --entry gui.dll --product Velmora --version 1.2.27 --output windows/Velmora.exe "$app_dir"
  printf 'secret\n' >windows/password.txt
  touch windows/key.pfx windows/module.so
  cp windows/Velmora.exe Velmora.before
  while IFS='|' read -r name command expected; do
    read -ra arguments <<<"$command"
    run windows "$name" "${arguments[@]}"
    [ "$(cat "windows/$name.rc")" = 1 ] || fail "$name: exit status $(cat "windows/$name.rc"), not 1"
    [ ! -s "windows/$name.out" ] || fail "$name: printed on standard output: $(cat "windows/$name.out")"
    [ "$(cat "windows/$name.err")" = "$expected" ] || fail "$name: the message is: $(cat "windows/$name.err")"
  done <<EOF_CASES
pack-with-file-key|pack --sign-cert key.pfx --sign-password-file password.txt --entry gui.dll --product V --version 1.0.0 --output Signed.exe $app_dir|tarqen pack: $refusal
pack-with-token-key|pack --sign-pkcs11-module module.so --sign-key pkcs11:object=k --entry gui.dll --product V --version 1.0.0 --output Signed.exe $app_dir|tarqen pack: $refusal
pack-with-time-stamp-only|pack --timestamp-url http://127.0.0.1:9/ --entry gui.dll --product V --version 1.0.0 --output Signed.exe $app_dir|tarqen pack: $refusal
sign-with-file-key|sign --sign-cert key.pfx --sign-password-file password.txt Velmora.exe|tarqen sign: $refusal
sign-without-key|sign Velmora.exe|tarqen sign: $refusal
EOF_CASES
  [ -z "$(ls -A windows | grep -i signed)" ] || fail "a refused pack wrote $(ls -A windows | grep -i signed)"
  cmp -s Velmora.before windows/Velmora.exe || fail "a refused sign command changed Velmora.exe"
  ;;
non-ascii-names)
  # Names outside ASCII in the folder, in APPDIR, in the entry and in the
  # output reach the system intact (the wide calls), and sort as UTF-8.
  folder="äpp ☃"
  mkdir -p "$folder/日本語" "$folder/sub"
  cp "$app_dir/gui.dll" "$folder/"
  cp "$app_dir/gui.dll" "$folder/éntry.dll"
  printf 'a' >"$folder/grüße ☃.txt"
  printf 'b' >"$folder/日本語/ファイル.txt"
  printf 'c' >"$folder/sub/Ω𝄞.txt"
  for entry in gui.dll éntry.dll; do
    name="names-${entry%.dll}"
    both "$name" attached-data --entry "$entry" --output "dätä ☃ $entry.bin" "../$folder"
    expect_status "$name" 0
    same_output "dätä ☃ $entry.bin"
  done
  "$linux" pack -q --entry éntry.dll --product Ünïcode --version 1.0.0 --output "Ünïcode ☃.exe" "$folder" ||
    fail "the Linux packer did not pack $folder"
  both names-inspect inspect --verify "../Ünïcode ☃.exe"
  expect_status names-inspect 0
  both names-extract inspect --extract "ﬁles ☃" "../Ünïcode ☃.exe"
  expect_status names-extract 0
  same_output "ﬁles ☃"
  # A name that no Windows file may have, in UTF-8 that the wide calls carry.
  mkdir "bad ☃" && cp "$app_dir/gui.dll" "bad ☃/" && touch "bad ☃/ünï:cödé.txt"
  both names-refused attached-data --entry gui.dll --output refused.bin "../bad ☃"
  expect_status names-refused 1
  ;;
long-paths)
  # A tree deeper than the 260 units of a plain Windows path: walked,
  # packed and extracted all the same. (Wine sets no such limit, so this
  # shows the walk and the extraction of a deep tree; that the long form
  # of the wide calls lifts the limit, only Windows shows.)
  deep=deep
  for level in $(seq 1 14); do deep="$deep/level_of_the_tree_number_$level"; done
  mkdir -p "$deep"
  cp "$app_dir/gui.dll" deep/
  printf 'at the bottom' >"$deep/bottom.txt"
  [ ${#deep} -gt 300 ] || fail "the tree is only ${#deep} bytes deep"
  both deep-data attached-data --entry gui.dll --output deep.bin ../deep
  expect_status deep-data 0
  same_output deep.bin
  "$linux" pack -q --entry gui.dll --product Deep --version 1.0.0 --output Deep.exe deep ||
    fail "the Linux packer did not pack the deep tree"
  both deep-extract inspect --extract files ../Deep.exe
  expect_status deep-extract 0
  same_output files
  [ "$(cat "windows/files/${deep#deep/}/bottom.txt")" = "at the bottom" ] || fail "the deepest file was not extracted"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "$case_name: tarqen.exe and the Linux packer agree"
