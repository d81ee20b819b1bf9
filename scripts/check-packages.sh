#!/usr/bin/env bash
# Checks the packages that scripts/package.sh left in dist/: the Windows zip
# holds the three 32-bit programs and the texts; the Debian package installs
# (with its dependencies), its programs pack the example workspace, its
# desktop entry and man pages are found, and removing it takes the programs
# away again. Installs and removes the package on this machine: run as root.
# Usage: scripts/check-packages.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh --package
version=$(sed -n 's/^project(varnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs=(varnel varnel-pack luac50)
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the Windows zip"
zip_file=dist/varnel-$version-win32.zip
[ -f "$zip_file" ] || fail "no $zip_file"
listing=$(unzip -Z1 "$zip_file" | sort | tr '\n' ' ')
[ "$listing" = "LICENSE.txt README.txt luac50.exe varnel-pack.exe varnel.exe " ] ||
  fail "$zip_file holds: $listing"
unzip -q "$zip_file" -d "$work/zip"
for program in "${programs[@]}"; do
  i686-w64-mingw32-objdump -f "$work/zip/$program.exe" | grep -q "file format pei-i386" ||
    fail "$program.exe in the zip is not a 32-bit Windows program"
done
for text in README.txt LICENSE.txt; do
  lines=$(wc -l < "$work/zip/$text")
  [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$work/zip/$text")" -eq "$lines" ] ||
    fail "$text in the zip does not end its lines with CR LF"
done
grep -q "^MIT License" "$work/zip/LICENSE.txt" || fail "LICENSE.txt in the zip is not the licence"

echo "== the Debian package"
debs=(dist/varnel_"$version"_*.deb)
[ -f "${debs[0]}" ] && [ ${#debs[@]} -eq 1 ] || fail "not one dist/varnel_${version}_*.deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "$deb does not depend on Qt"
# Debian's own checker: no error may stand (warnings are printed).
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" ||
  fail "lintian reports errors on $deb"

install_deb() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$root/$deb"
}
install_deb || { apt-get update -q && install_deb; }
trap 'dpkg -r varnel > /dev/null 2>&1 || true; rm -rf "$work"' EXIT

for program in "${programs[@]}"; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not installed"
done
[ "$(/usr/bin/varnel-pack --version)" = "varnel-pack $version" ] ||
  fail "varnel-pack --version says: $(/usr/bin/varnel-pack --version)"
/usr/bin/luac50 -v | grep -q "^Lua 5\.0" || fail "luac50 -v says: $(/usr/bin/luac50 -v)"
[ "$(/usr/bin/luac50 --version)" = "luac50 (Varnel) $version" ] ||
  fail "luac50 --version says: $(/usr/bin/luac50 --version)"

cp -r examples/workspace "$work/workspace"
rm -rf "$work/workspace/data"
/usr/bin/varnel-pack -C "$work/workspace" || fail "varnel-pack failed on the example workspace"
chunks=0
while IFS= read -r -d '' script; do
  [ "$(head -c 5 "$script")" = $'\033LuaP' ] || fail "$script is not a Lua 5.0 chunk"
  chunks=$((chunks + 1))
done < <(find "$work/workspace/data" -name '*.lua' -print0)
[ "$chunks" -gt 0 ] || fail "the pack left no scripts in data/"
echo "$chunks scripts packed"

desktop-file-validate /usr/share/applications/org.varnel.Varnel.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.varnel.Varnel.metainfo.xml
for size in 32x32 48x48 64x64 128x128 256x256; do
  [ -f "/usr/share/icons/hicolor/$size/apps/varnel.png" ] || fail "no $size icon"
done
[ -f /usr/share/icons/hicolor/scalable/apps/varnel.svg ] || fail "no scalable icon"
for program in "${programs[@]}"; do
  man -w "$program" || fail "man does not find the page of $program"
done
grep -q "^MIT License" /usr/share/doc/varnel/copyright || fail "no licence in /usr/share/doc/varnel"

dpkg -r varnel
for program in "${programs[@]}"; do
  [ ! -e "/usr/bin/$program" ] || fail "/usr/bin/$program is still there after dpkg -r"
done
echo "== packages checked"
