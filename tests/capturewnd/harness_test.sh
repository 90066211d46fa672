#!/usr/bin/env bash
# The development harness opens the capture window with the tool bar's two
# sheets on the virtual camera, offscreen, in a home of its own, and closes
# cleanly when its time is up.
set -euo pipefail
harness="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen ZORCAM_CAMERAS=virtual
mkdir -m 0700 "$XDG_RUNTIME_DIR"
"$harness" --help | grep -q -- '--effect-sheet'
for sheets in "--camera-sheet --effect-sheet" "--effect-sheet --no-deeptone --settings"; do
  # shellcheck disable=SC2086
  if ! timeout 60 "$harness" $sheets --seconds 2; then
    echo "harness_test: zorcam-capturewnd-dev $sheets failed" >&2
    exit 1
  fi
done
echo "harness_test: both sheets opened and closed"
