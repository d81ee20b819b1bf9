#!/usr/bin/env bash
# Makes the release packages in dist/: the Debian package (CPack, from a
# Release build in build-package/) and the Windows zip of the 32-bit release
# (built in build-win32/ as scripts/ci-windows.sh builds it).
# Usage: scripts/package.sh   (as root, or with sudo rights)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD

scripts/install-deps.sh --package
version=$(sed -n 's/^project(varnel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p dist

echo "== the Debian package"
build_release build-package -DVARNEL_BUILD_TESTS=OFF
rm -f build-package/varnel_*.deb
(cd build-package && cpack -G DEB)
rm -f dist/varnel_*.deb
cp build-package/varnel_*.deb dist/

echo "== the Windows zip"
build_win32_release
staging=build-win32/zip
rm -rf "$staging"
mkdir -p "$staging"
for exe in varnel varnel-pack luac50; do
  i686-w64-mingw32-strip -o "$staging/$exe.exe" "build-win32/bin/$exe.exe"
done
# Windows' own editors want CR LF line ends.
sed 's/$/\r/' README.md > "$staging/README.txt"
sed 's/$/\r/' LICENSE > "$staging/LICENSE.txt"
zip_file=dist/varnel-$version-win32.zip
rm -f "$zip_file"
(cd "$staging" && zip -q -X "$root/$zip_file" varnel.exe varnel-pack.exe luac50.exe README.txt LICENSE.txt)

ls -l dist
