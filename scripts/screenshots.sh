#!/usr/bin/env bash
# Saves pictures of the host's main frame with the test module's window, and of every dialog
# (alert, confirm, input, link-alert, about, settings, sheet-tip), at display scale 1.0 and
# 1.5, the dialogs also in Chinese, and of the update dialogs (list, download half-way and
# closing), into BUILD_DIR/screenshots/ (main-frame-1.0.png, <dialog>-<scale>.png,
# <dialog>-<scale>-zh.png), for review.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/with-xvfb.sh" "$here/../host/shell/tests/gui_host_test.sh" "${1:-build}" screenshots
exec "$here/with-xvfb.sh" "$here/../host/shell/tests/gui_host_test.sh" "${1:-build}" screenshots-update
