#!/bin/bash
# Builds the Debian package with CPack and checks what it holds: the program
# folder under /usr/lib/zorcam, links in /usr/bin, desktop files, the
# registration scripts, no machine hive of the build; its programs run from
# the unpacked tree.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" > "$work/list"
for f in ./usr/lib/zorcam/libstampix.so ./usr/lib/zorcam/zorcam-regsvr ./usr/lib/zorcam/Zorcam.ini \
         ./usr/lib/zorcam/Zorcam ./usr/bin/zorcam ./usr/bin/zorcam-capture ./usr/share/applications/com.corvane.Zorcam.desktop \
         ./usr/share/metainfo/com.corvane.Zorcam.metainfo.xml ./etc/xdg/autostart/zorcam-autorun.desktop \
         ./usr/share/icons/hicolor/scalable/apps/zorcam.svg; do
  grep -q " $f\( ->\|$\)" "$work/list" || fail "package lacks $f"
done
if grep -q "machine-config\|_CPack_Packages" "$work/list"; then fail "package holds a machine hive or staging path"; fi

dpkg-deb -I "$deb" > "$work/info"
grep -q "^ Package: zorcam$" "$work/info" || fail "package name"
grep -q "^ Depends: .*libqt6" "$work/info" || fail "no library dependencies computed"
grep -q "postinst" "$work/info" || fail "no postinst"
grep -q "conffiles" "$work/info" || fail "no conffiles"
dpkg-deb -e "$deb" "$work/control"
grep -q "zorcam-regsvr /s /usr/lib/zorcam/libstampix.so" "$work/control/postinst" || fail "postinst does not register"

# The unpacked programs run and register their library into a hive of ours.
dpkg-deb -x "$deb" "$work/root"
ZORCAM_MACHINE_CONFIG_DIR="$work/hive" "$work/root/usr/lib/zorcam/zorcam-regsvr" /s "$work/root/usr/lib/zorcam/libstampix.so" \
  || fail "unpacked zorcam-regsvr cannot register libstampix.so"
grep -q "libstampix.so" "$work/hive/registry.reg" || fail "no registration written"
echo "package OK: $(basename "$deb"), $(wc -l < "$work/list") entries"
