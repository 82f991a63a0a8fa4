#!/bin/sh
# Builds the Debian package from a built tree, installs it with dpkg -i,
# checks the installed files and starts the installed program in Xvfb from
# a folder without data, so that it must read its data from the share
# folder. The package is removed again at the end. Needs root.
#   scripts/deb-test.sh [BUILD_DIR]   (default build/test, built already)
set -eu
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/test}" && pwd)

echo "== build the Debian package"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/package/*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "== install it"
dpkg -i "$deb"
trap 'dpkg -r quorvel-layers >/dev/null' EXIT
for f in /usr/bin/layersdemo /usr/share/applications/quorvel-layers.desktop \
         /usr/share/icons/hicolor/scalable/apps/quorvel-layers.svg /usr/share/man/man1/layersdemo.1 \
         /usr/share/quorvel-layers/layerImages/Seattle/seattleMap.jpg \
         /usr/share/quorvel-layers/htmlhelp/layersEditDemo-help.html; do
    [ -e "$f" ] || { echo "missing from the package: $f" >&2; exit 1; }
done
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/quorvel-layers.desktop; fi
grep -q '^MimeType=.*image/png' /usr/share/applications/quorvel-layers.desktop

echo "== run the installed program"
empty=$(mktemp -d)
cd "$empty"
QT_QPA_PLATFORM=offscreen /usr/bin/layersdemo --version
QT_QPA_PLATFORM=offscreen /usr/bin/layersdemo --help >/dev/null
# A short start in a real X server; it is still running when stopped.
status=0
QT_LOGGING_RULES="quorvel.*=true" xvfb-run -a timeout -s TERM 8 /usr/bin/layersdemo >"$empty/run.log" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
    cat "$empty/run.log"
    echo "the installed program ended early (status $status)" >&2
    exit 1
fi
grep -q '/usr/share/quorvel-layers/layerImages/Seattle/seattleMap.jpg' "$empty/run.log" || {
    cat "$empty/run.log"
    echo "the installed program did not read its default layers from /usr/share/quorvel-layers" >&2
    exit 1
}
cd / && rm -rf "$empty"
echo "== Debian package test passed"
