#!/usr/bin/env bash
# Saves pictures of the host's main frame with the test module's window, at display scale 1.0
# and 1.5, into BUILD_DIR/screenshots/ (main-frame-1.0.png, main-frame-1.5.png), for review.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/with-xvfb.sh" "$here/../host/shell/tests/gui_host_test.sh" "${1:-build}" screenshots
