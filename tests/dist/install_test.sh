#!/bin/bash
# Installs the build under a temporary prefix and checks the layout: the
# program folder, the links in bin/, the desktop files (validated), the icons
# and the registration of libstampix.so in the program folder's machine hive.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

program="$prefix/lib/zorcam"
for f in Zorcam zorcam-capture zorcam-fx zorcam-hookdemo zorcam-regsvr libstampix.so libzorcam-com.so Zorcam.ini; do
  [ -f "$program/$f" ] || fail "missing $program/$f"
done
[ -n "$(ls "$program/Effect")" ] || fail "no picture collections in $program/Effect"
for p in zorcam-capture zorcam-fx zorcam-hookdemo zorcam-regsvr; do
  [ -L "$prefix/bin/$p" ] || fail "$prefix/bin/$p is not a link"
  [ "$(readlink -f "$prefix/bin/$p")" = "$(readlink -f "$program/$p")" ] || fail "$prefix/bin/$p points elsewhere"
done

[ -L "$prefix/bin/zorcam" ] || fail "$prefix/bin/zorcam is not a link"
[ "$(readlink -f "$prefix/bin/zorcam")" = "$(readlink -f "$program/Zorcam")" ] || fail "$prefix/bin/zorcam points elsewhere"

# The installed programs start from the links (libraries found beside them).
"$prefix/bin/zorcam-regsvr" --help > /dev/null || fail "installed zorcam-regsvr does not run"
"$prefix/bin/zorcam-capture" --help > /dev/null || fail "installed zorcam-capture does not run"
"$prefix/bin/zorcam" --help > /dev/null || fail "installed zorcam does not run"
for p in Zorcam zorcam-capture; do
  if ldd "$program/$p" | grep -q "not found"; then fail "$p has unresolved libraries"; fi
done
if ldd "$program/libstampix.so" | grep -q "not found"; then fail "libstampix.so has unresolved libraries"; fi

# The registration names the installed library, never the build tree's.
reg="$program/machine-config/registry.reg"
[ -f "$reg" ] || fail "no machine hive at $reg"
grep -q "$program/libstampix.so" "$reg" || fail "registry does not name the installed libstampix.so"
if grep -q "$build" "$reg"; then fail "registry names the build tree"; fi

share="$prefix/share"
desktop="$share/applications/com.corvane.Zorcam.desktop"
autostart="$prefix/etc/xdg/autostart/zorcam-autorun.desktop"
metainfo="$share/metainfo/com.corvane.Zorcam.metainfo.xml"
desktop-file-validate "$desktop" "$autostart" || fail "desktop entries invalid"
grep -qx "Exec=zorcam autorun" "$autostart" || fail "autostart entry does not pass autorun"
appstreamcli validate --no-net "$metainfo" > "$work/as.log" 2>&1 || { cat "$work/as.log"; fail "metainfo invalid"; }
for size in 16 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/zorcam.png"
  [ -f "$png" ] || fail "missing $png"
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
done
[ -f "$share/icons/hicolor/scalable/apps/zorcam.svg" ] || fail "missing scalable icon"
echo "install layout OK under $prefix"
