#!/usr/bin/env bash
# Builds the .deb from a build folder (its program, companion and default
# database must be built) and checks its file list and control fields.
# Usage: check_deb.sh BUILD_DIR
set -uo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

if ! (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1); then
  cat "$out/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb="$(ls "$out"/*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || { echo "FAIL: no .deb in cpack's output"; exit 1; }
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

files="$(dpkg-deb -c "$deb" | awk '{print $1, $NF}')"
echo "$files"
# path and the mode it must have
expected=(
  "-rwxr-xr-x ./usr/bin/moling"
  "-rwxr-xr-x ./usr/bin/moling-cli"
  "-rwxr-xr-x ./usr/libexec/moling/moling-cli-net"
  "-rw-r--r-- ./usr/share/moling/db1.mdb"
  "-rw-r--r-- ./usr/share/applications/moling.desktop"
  "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/moling.svg"
  "-rw-r--r-- ./usr/share/doc/moling/README.md"
  "-rw-r--r-- ./usr/share/doc/moling/cli.md"
  "-rw-r--r-- ./usr/share/doc/moling/help.html"
  "-rw-r--r-- ./usr/share/doc/moling/LICENSE-segment.txt"
)
for e in "${expected[@]}"; do
  grep -qxF -- "$e" <<<"$files" || fail "missing or wrong mode: $e"
done
# Nothing of the build or the tests leaks in, and everything is under /usr.
if grep -vE '^d' <<<"$files" | awk '{print $2}' | grep -vE '^\./usr/(bin|share|libexec/moling)/'; then
  fail "files outside usr/bin, usr/share and usr/libexec/moling"
fi
if grep -E 'test|bench|mkdb|\.a$|\.h$' <<<"$files"; then fail "build or test files packaged"; fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = moling ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Version)" == 1.1* ]] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends="$(field Depends)"
echo "Depends: $depends"
depends_names="$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')"
for d in libqt6widgets6 libqt6core6 libsqlite3-0 libcurl4 libstdc++6 libc6 qt6-qpa-plugins \
         qt6-translations-l10n fonts-wqy-microhei; do
  grep -qxF -- "$d" <<<"$depends_names" || fail "Depends lacks $d"
done

# The desktop entry starts the installed program with the installed icon.
x="$out/x"
dpkg-deb -x "$deb" "$x"
entry="$x/usr/share/applications/moling.desktop"
for line in "[Desktop Entry]" "Type=Application" "Exec=moling" "Icon=moling" "Terminal=false"; do
  grep -qxF -- "$line" "$entry" || fail "desktop entry lacks $line"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop entry does not validate"
fi
# The shipped database is the one the build made, not an empty file.
cmp -s "$x/usr/share/moling/db1.mdb" "$build/default/db1.mdb" || fail "db1.mdb differs from the build's"
[ "$(head -c 15 "$x/usr/share/moling/db1.mdb")" = "SQLite format 3" ] || fail "db1.mdb is no database"
# The packaged companion runs and finds the program's files.
"$x/usr/bin/moling-cli" --version >/dev/null || fail "packaged moling-cli does not run"
# ...and hands the commands that fetch over to its companion.
"$x/usr/bin/moling-cli" extract --help >/dev/null || fail "packaged moling-cli does not find moling-cli-net"

if ((failed)); then
  echo "$failed failed"
  exit 1
fi
echo "package checks passed"
