#!/usr/bin/env bash
# GUI checks of the host program, run under scripts/with-xvfb.sh (a 1920x1080 screen of its
# own). Each run gets its own HOME, settings, runtime and temporary folders and its own product
# root (the build's Resources, catalogues and Option.json, a manifest naming only the test
# module with a window, host/shell/tests/plugins/window_module.cc).
# Usage: gui_host_test.sh BUILD_DIR CASE
#   CASE: start-close | second-copy | veto | dpi | services | bad-manifest | drag | shadow |
#         signal | screenshots
set -euo pipefail

build=$(cd "$1" && pwd)
case_name=$2
program="$build/product/bin/ostrevan"
module="$build/tests/plugins/window/libostrevan_test_window_module.so"
# Generous: the machine may be busy; the checks do not depend on it.
wait_steps=${WAIT_STEPS:-600}

work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  if [ -f "$work/record" ]; then
    echo "--- module record:" >&2
    cat "$work/record" >&2
  fi
  local log
  log=$(ls "$TMPDIR"/Tarvolin/*/ostrevan.INFO 2>/dev/null | head -n 1)
  if [ -n "$log" ]; then
    echo "--- host log (last lines):" >&2
    tail -n 15 "$log" >&2
  fi
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/control"
chmod 700 "$XDG_RUNTIME_DIR"

root="$work/product"
mkdir -p "$root/plugins/TestWindow/1.0.0"
ln -s "$build/product/Resources" "$root/Resources"
ln -s "$build/product/I18n" "$root/I18n"
cp "$build/product/Option.json" "$root/Option.json"
cp "$module" "$root/plugins/TestWindow/1.0.0/libTestWindow.so"
cat >"$root/plugins/TestWindow/1.0.0/plugin.load" <<'JSON'
{
  "id": "TestWindow",
  "path": "libTestWindow.so",
  "version": "1.0.0",
  "command-create": "TESTWINDOW_COMMAND_CREATE",
  "command-recv": ["TESTWINDOW_COMMAND_CREATE", "LIBPLATFORM_COMMAND_CLOSE_ENSURE",
                   "LIBWINDOW_COMMAND_SIZE_CHANGE", "LIBCOMM_COMMAND_READY_START_SERVER"]
}
JSON
cat >"$root/ApplicationManifest.json" <<'JSON'
{
  "manifest": {
    "windows::version": 1,
    "application": {
      "modules": [
        {
          "windows:name": "TestWindow",
          "windows:parentHwnd": "${topViewHwnd}",
          "window:hwnd": "testPanel",
          "windows:parameters": {
            "windows:rect": {"rect": ["10", "20", "300", "200"], "offset": ["0", "0", "0", "0"]},
            "windows:extra": {"page": "welcome", "tabs": [1, 2]}
          }
        }
      ]
    }
  }
}
JSON
export OSTREVAN_PRODUCT_ROOT="$root"
# The desktop's opener, recording what it was asked to open.
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
export OSTREVAN_TEST_RECORD="$work/record"
export OSTREVAN_TEST_CONTROL="$work/control"
: >"$work/record"

set_dpi() {
  local store="$XDG_CONFIG_HOME/Tarvolin/Tarvolin Ostrevan"
  mkdir -p "$store"
  printf '{"DPI": %s}\n' "$1" >"$store/UserDefaults.json"
}

start_host() {
  "$program" &
  host_pid=$!
  wait_for_record "^ready$"
}

# Waits until the record holds a line matching the pattern (the host must still run).
wait_for_record() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    grep -qE "$1" "$work/record" && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before the record showed /$1/"
    sleep 0.2
  done
  fail "the record never showed /$1/"
}

# The geometries ("X,Y WxH") of the program's visible top-level windows, sorted.
visible_windows() {
  local id
  for id in $(xdotool search --onlyvisible --class '^ostrevan$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$X,$Y ${WIDTH}x$HEIGHT"
  done | sort
}

# Asks the test module for one action (see window_module.cc).
act() {
  touch "$work/control/$1"
}

main_window() {
  xdotool search --name '^Tarvolin Ostrevan$' 2>/dev/null || true
}

expect_geometry() {
  local ids
  ids=$(main_window)
  [ "$(echo "$ids" | grep -c .)" = 1 ] || fail "expected one main window, found: $ids"
  eval "$(xdotool getwindowgeometry --shell "$ids")"
  [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ] || fail "size ${WIDTH}x$HEIGHT, expected $1x$2"
  [ "$X" = "$3" ] && [ "$Y" = "$4" ] || fail "position $X,$Y, expected $3,$4"
  [ "$(xdotool getwindowname "$ids")" = "Tarvolin Ostrevan" ] || fail "title"
}

# Asks the frame to close (through the test module) and expects the program to end with 0.
close_and_expect_exit_zero() {
  touch "$work/control/close"
  local status=0
  wait "$host_pid" || status=$?
  host_pid=""
  [ "$status" = 0 ] || fail "exit status $status after the close"
}

log_file() {
  ls "$TMPDIR"/Tarvolin/*/ostrevan.INFO 2>/dev/null | head -n 1
}

expect_log_frame() {
  local log
  log=$(log_file)
  [ -n "$log" ] || fail "no log file under $TMPDIR/Tarvolin"
  grep -m1 '^I' "$log" | grep -q 'SysInfoStr: {' || fail "the first INFO line is not SysInfoStr"
  tail -n 1 "$log" | grep -q 'OnDestroy$' || fail "the last log line is not OnDestroy: $(tail -n 1 "$log")"
}

case "$case_name" in
  start-close)
    start_host
    # Without a compositing manager there is no shadow: the frame is the only window.
    [ "$(visible_windows)" = "483,233 954x614" ] || fail "windows: $(visible_windows)"
    store="$XDG_CONFIG_HOME/Tarvolin/Tarvolin Ostrevan/UserDefaults.json"
    [ ! -e "$store" ] || fail "the user's settings were written before the shutdown"
    expect_geometry 954 614 483 233
    grep -qx 'create {"rect":\[10,20,300,200\],"extra":{"page":"welcome","tabs":\[1,2\]}}' "$work/record" || fail "create text"
    grep -qx 'parent view' "$work/record" || fail "the module window's parent is not the view"
    grep -qE '^size [0-9]+ [0-9]+$' "$work/record" || fail "no size change reached the module"
    close_and_expect_exit_zero
    grep -qx 'close-ensure agree' "$work/record" || fail "the close was not asked"
    # The view ends 4 pixels smaller than the frame in each direction, leaving the border.
    [ "$(grep '^size ' "$work/record" | tail -n 1)" = 'size 950 610' ] || fail "view size"
    [ -f "$store" ] || fail "the user's settings were not written at shutdown"
    expect_log_frame
    ;;
  second-copy)
    start_host
    before=$(cd "$work" && find tmp runtime config home | sort)
    status=0
    timeout 60 "$program" || status=$?
    [ "$status" = 0 ] || fail "the second copy ended with $status"
    after=$(cd "$work" && find tmp runtime config home | sort)
    [ "$before" = "$after" ] || fail "the second copy created files: $(diff <(echo "$before") <(echo "$after"))"
    [ "$(grep -c '^create ' "$work/record")" = 1 ] || fail "the second copy created a module window"
    expect_geometry 954 614 483 233
    close_and_expect_exit_zero
    ;;
  veto)
    start_host
    touch "$work/control/veto"
    # The module takes the veto before the close: both files are read in one pass.
    touch "$work/control/close"
    wait_for_record '^after-veto shown=1$'
    grep -qx 'close-ensure veto' "$work/record" || fail "the veto was not asked"
    kill -0 "$host_pid" || fail "the host ended despite the veto"
    expect_geometry 954 614 483 233
    close_and_expect_exit_zero
    [ "$(grep '^close-ensure' "$work/record" | tail -n 1)" = 'close-ensure agree' ] || fail "the second close"
    expect_log_frame
    ;;
  dpi)
    set_dpi 1.5
    start_host
    expect_geometry 1431 921 244 79
    grep -qx 'create {"rect":\[15,30,450,300\],"extra":{"page":"welcome","tabs":\[1,2\]}}' "$work/record" || fail "create text at 1.5"
    close_and_expect_exit_zero
    ;;
  services)
    export OSTREVAN_TEST_CHECKS=images,services,queue,maximize
    start_host
    wait_for_record '^queue '
    wait_for_record '^maximize '
    # Xvfb has no window manager and no panels: the work area is the whole screen.
    grep -qx 'maximize before=483,233,954x614 maximized=0,0,1920x1080 restored=483,233,954x614' \
      "$work/record" || fail "maximize toggle"
    grep -qx 'images same=1 ok=1 refused-nonnull=1 refused-shared=1 refused-drawn=0 missing-same=1 missing-drawn=0' \
      "$work/record" || fail "image table"
    grep -qx 'images-threads same=1' "$work/record" || fail "image table from four threads"
    grep -qx 'dpi=1 font=1 unknown-font-null=1 hwnd-is-panel=1' "$work/record" || fail "services"
    wait_for_record '^ready-start-server '
    grep -qx 'ready-start-server text=server-port:5037 on-main=1' "$work/record" ||
      fail "READY_START_SERVER re-sent on the main thread with the host's copy of the text"
    grep -qx 'queue count=100 in-order=1 on-main=1' "$work/record" || fail "main queue"
    close_and_expect_exit_zero
    grep -q 'An empty closure reached the main queue' "$(log_file)" || fail "empty closure not logged"
    expect_log_frame
    ;;
  bad-manifest)
    # A manifest of another version is unusable: no module loads, and the frame still shows.
    sed -i 's/"windows::version": 1/"windows::version": 2/' "$root/ApplicationManifest.json"
    "$program" &
    host_pid=$!
    for ((step = 0; step < wait_steps; step++)); do
      [ -n "$(main_window)" ] && break
      sleep 0.2
    done
    expect_geometry 954 614 483 233
    [ ! -s "$work/record" ] || fail "a module was loaded from an unusable manifest"
    kill -TERM "$host_pid"
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status"
    expect_log_frame
    ;;
  drag)
    start_host
    wait_for_record '^size 950 610$'
    sizes_before=$(grep -c '^size ' "$work/record")
    # The right edge is x = 483 + 954 - 1; a press within the 5-pixel margin starts a resize.
    # The pointer rests between the moves: the view must still wait for the release.
    # One xdotool call per step: a press chained right behind the move can miss the frame.
    xdotool mousemove 1434 540
    sleep 0.3
    xdotool mousedown 1
    for x in 1450 1470 1500; do
      sleep 0.3
      xdotool mousemove "$x" 540
    done
    sleep 0.3
    xdotool mouseup 1
    wait_for_record '^size 1016 610$'
    sleep 1  # a second, late layout would show up here
    sizes=$(grep '^size ' "$work/record" | tail -n +$((sizes_before + 1)))
    [ "$sizes" = 'size 1016 610' ] || fail "expected one size change after the drag, got: $sizes"
    expect_geometry 1020 614 483 233
    close_and_expect_exit_zero
    ;;
  shadow)
    # Under a compositing manager the frame has a 12-pixel shadow around it that follows it.
    xcompmgr &
    compositor_pid=$!
    trap 'kill "$compositor_pid" 2>/dev/null || true; cleanup' EXIT
    sleep 0.5
    start_host
    expected=$'471,221 978x638\n483,233 954x614'
    for ((step = 0; step < 25; step++)); do
      [ "$(visible_windows)" = "$expected" ] && break
      sleep 0.2
    done
    [ "$(visible_windows)" = "$expected" ] || fail "frame and shadow: $(visible_windows)"
    touch "$work/control/maximize"
    expected=$'-12,-12 1944x1104\n0,0 1920x1080'
    for ((step = 0; step < 25; step++)); do
      [ "$(visible_windows)" = "$expected" ] && break
      sleep 0.2
    done
    [ "$(visible_windows)" = "$expected" ] || fail "maximized frame and shadow: $(visible_windows)"
    close_and_expect_exit_zero
    ;;
  crash)
    # A module crashes the host: the reporter packs the report beside the logs, leaves the other
    # files alone, shows the alert and opens the folder once the alert is closed.
    start_host
    logs=$(dirname "$(log_file)")
    echo "scratch" >"$logs/module-scratch.db"
    echo "I other run" >"$logs/ostrevan-cli.vm.root.log.INFO.20261214-090000.1"
    act crash
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 139 ] || fail "exit status $status, expected the end by SIGSEGV (139)"
    alert=""
    for ((step = 0; step < wait_steps; step++)); do
      alert=$(xdotool search --onlyvisible --class '^ostrevan-crash-report$' 2>/dev/null | head -n 1)
      [ -n "$alert" ] && break
      sleep 0.2
    done
    [ -n "$alert" ] || fail "no crash alert on screen"
    sleep 0.5
    mkdir -p "$build/screenshots"
    import -window root "$build/screenshots/crash-alert-1.0.png"
    zips=("$logs"/*.zip)
    [ "${#zips[@]}" = 1 ] && [ -f "${zips[0]}" ] || fail "expected one report archive: ${zips[*]}"
    names=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "${zips[0]}")
    echo "$names" | grep -qE '^[0-9]{14}\.dmp$' || fail "no dump in the archive: $names"
    echo "$names" | grep -qx 'Crash.json' || fail "no Crash.json in the archive: $names"
    echo "$names" | grep -qE '^ostrevan\..*\.log\.INFO\.' || fail "no log in the archive: $names"
    if echo "$names" | grep -q 'ostrevan-cli'; then fail "another run's log was packed: $names"; fi
    python3 - "${zips[0]}" <<'PY' || fail "Crash.json"
import json, sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read("Crash.json").decode()
members = list(json.loads(text).keys())
assert members == ["Product", "Version", "System", "FreeMemSize", "TotalMemSize"], members
assert json.loads(text)["Version"] == "2.0.26"
PY
    [ -f "$logs/module-scratch.db" ] && [ -f "$logs/ostrevan-cli.vm.root.log.INFO.20261214-090000.1" ] ||
      fail "the reporter touched files that are not its own"
    if compgen -G "$logs/*.dmp" >/dev/null || [ -e "$logs/Crash.json" ]; then
      fail "the packed dump or Crash.json stayed"
    fi
    [ ! -e "$work/opened" ] || fail "the folder was opened before the alert was closed"
    # The alert's close button: 16 pixels wide, 8 from the right edge, 4 from the top.
    eval "$(xdotool getwindowgeometry --shell "$alert")"
    xdotool mousemove $((X + WIDTH - 16)) $((Y + 12)) click 1
    for ((step = 0; step < wait_steps; step++)); do
      [ -s "$work/opened" ] && break
      sleep 0.2
    done
    [ "$(cat "$work/opened" 2>/dev/null)" = "$logs" ] || fail "opened: $(cat "$work/opened" 2>/dev/null)"
    ;;
  crash-at-exit)
    # A crash once shutdown began is packed without an alert.
    start_host
    logs=$(dirname "$(log_file)")
    act crash-at-exit
    touch "$work/control/close"
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 139 ] || fail "exit status $status, expected the end by SIGSEGV (139)"
    for ((step = 0; step < wait_steps; step++)); do
      if compgen -G "$logs/*.zip" >/dev/null && ! compgen -G "$logs/*.dmp" >/dev/null; then break; fi
      sleep 0.2
    done
    compgen -G "$logs/*.zip" >/dev/null || fail "no report archive"
    sleep 1
    [ -z "$(xdotool search --onlyvisible --class '^ostrevan-crash-report$' 2>/dev/null)" ] ||
      fail "an alert was shown for a crash during shutdown"
    [ ! -e "$work/opened" ] || fail "the folder was opened"
    ;;
  signal)
    start_host
    kill -TERM "$host_pid"
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status after SIGTERM"
    grep -qx 'close-ensure agree' "$work/record" || fail "the modules were not asked before the end"
    grep -q 'Asked to end by a signal' "$(log_file)" || fail "the signal was not logged"
    expect_log_frame
    ;;
  screenshots)
    # As most desktops show it: with a compositing manager, so the shadow is drawn.
    xcompmgr &
    compositor_pid=$!
    trap 'kill "$compositor_pid" 2>/dev/null || true; cleanup' EXIT
    out="$build/screenshots"
    mkdir -p "$out"
    for scale in 1.0 1.5; do
      set_dpi "$scale"
      : >"$work/record"
      start_host
      sleep 1  # let the first paint land; the picture is for people, not compared
      import -window root "$out/main-frame-$scale.png"
      close_and_expect_exit_zero
    done
    echo "Screenshots: $out/main-frame-1.0.png $out/main-frame-1.5.png"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
