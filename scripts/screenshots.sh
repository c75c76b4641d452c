#!/usr/bin/env bash
# Saves pictures of the host's main frame with the test module's window, and of every dialog
# (alert, confirm, input, link-alert, about, settings, sheet-tip), at display scale 1.0 and
# 1.5, the dialogs also in Chinese (main-frame-1.0.png, <dialog>-<scale>.png,
# <dialog>-<scale>-zh.png); the update dialogs (list, download half-way and closing,
# update-<dialog>-<scale>.png); and each step of a recovery in the workspace against the demo
# phone, of a wrong key and of a phone unplugged mid-backup, at both scales, in English and in
# Chinese (workspace-<step>-<scale>.png, workspace-<step>-<scale>-zh.png). All into
# BUILD_DIR/screenshots/, taken under Xvfb, for review.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
"$here/with-xvfb.sh" "$here/../host/shell/tests/gui_host_test.sh" "$build" screenshots
"$here/with-xvfb.sh" "$here/../host/shell/tests/gui_host_test.sh" "$build" screenshots-update
for language in en zh; do
  for scale in 1.0 1.5; do
    for case_name in recover wrong-key cancel unplugged cut; do
      SHOTS=1 "$here/with-xvfb.sh" "$here/../modules/workspace/tests/workspace_gui_test.sh" \
        "$build" "$case_name" "$scale" "$language"
    done
  done
done
