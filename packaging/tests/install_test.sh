#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a scratch root (dpkg -x, as
# dpkg would lay it out) and starts the desktop program from there: it must find its modules,
# resources and catalogues in the unpacked tree, show its frame and end cleanly on SIGTERM.
# Runs under scripts/with-xvfb.sh. Usage: install_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
host_pid=""
# The program lists phones with adb: it gets an adb server of this test's own on a free port,
# never the machine's default one, and that server is ended at the end.
ANDROID_ADB_SERVER_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export ANDROID_ADB_SERVER_PORT
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  timeout 10 adb kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL (package): $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/package/ostrevan_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no package built"
dpkg-deb -f "${debs[0]}" Depends | grep -q 'adb' || fail "adb is not a declared dependency"
dpkg-deb -f "${debs[0]}" Depends | grep -q 'tesseract-ocr' || fail "tesseract is not declared"
dpkg-deb -x "${debs[0]}" "$work/root"

root="$work/root/usr"
[ -L "$root/bin/ostrevan" ] || fail "no bin/ostrevan link"
[ -f "$root/share/applications/ostrevan.desktop" ] || fail "no desktop entry"
[ -f "$root/share/icons/hicolor/256x256/apps/ostrevan.png" ] || fail "no application icon"
[ ! -e "$root/lib/ostrevan/demo" ] || fail "the demo phone was packaged"
grep -qx 'Exec=ostrevan' "$root/share/applications/ostrevan.desktop" || fail "desktop entry Exec"

# A clean user: nothing of the build tree is reachable.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset OSTREVAN_PRODUCT_ROOT LD_LIBRARY_PATH

# The backend module answers from the unpacked tree (the CLI finds it beside itself).
mkdir -p "$work/backups"
"$root/lib/ostrevan/bin/ostrevan-cli" list --top "$work/backups" --json >"$work/cli.txt" 2>&1 || true
grep -q '"sub_command_type":"LIBMODULE_WHATSAPP_DO_QUERY_BACKUP_LIST"' "$work/cli.txt" ||
  fail "the packaged backend does not answer: $(cat "$work/cli.txt")"

"$root/bin/ostrevan" &
host_pid=$!
for ((step = 0; step < 300; step++)); do
  [ -n "$(xdotool search --onlyvisible --name '^Tarvolin Ostrevan$' 2>/dev/null)" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the program ended at start"
  sleep 0.2
done
[ -n "$(xdotool search --onlyvisible --name '^Tarvolin Ostrevan$' 2>/dev/null)" ] || fail "no frame"
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" = 0 ] || fail "exit status $status"
log=$(ls "$TMPDIR"/Tarvolin-"$(id -u)"/*/ostrevan.INFO 2>/dev/null | head -n 1)
[ -n "$log" ] || fail "no log"
tail -n 1 "$log" | grep -q 'OnDestroy$' || fail "the last log line is not OnDestroy"
echo "PASS (package)"
