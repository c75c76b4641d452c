#!/usr/bin/env bash
# GUI checks of the host program, run under scripts/with-xvfb.sh (a 1920x1080 screen of its
# own). Each run gets its own HOME, settings, runtime and temporary folders and its own product
# root (the build's Resources, catalogues and Option.json, a manifest naming only the test
# module with a window, host/shell/tests/plugins/window_module.cc).
# Usage: gui_host_test.sh BUILD_DIR CASE
#   CASE: start-close | second-copy | veto | dpi | services | bad-manifest | drag | shadow |
#         signal | dialogs-confirm | dialogs-input | dialogs-link | dialogs-sheet |
#         dialogs-settings | dialogs-scale | progress | progress-end | load-ask | small-screen |
#         preferences | update-current | update-install | update-refused | update-cancel |
#         update-addin | screenshots
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
case_name=$2
program="$build/product/bin/ostrevan"
module="$build/tests/plugins/window/libostrevan_test_window_module.so"
# Generous: the machine may be busy; the checks do not depend on it.
wait_steps=${WAIT_STEPS:-600}

# The crash cases end the host by SIGSEGV on purpose: no core file (about 100 MiB) in the build
# tree where cores are on.
ulimit -c 0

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
  log=$(ls "$TMPDIR"/Tarvolin-"$(id -u)"/*/ostrevan.INFO 2>/dev/null | head -n 1)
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
# The automatic update check asks a port where nothing listens, never the network.
sed 's|"url:brand": "[^"]*"|"url:brand": "https://127.0.0.1:1"|' "$build/product/Option.json" \
  >"$root/Option.json"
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
export OSTREVAN_TEST_RECORD="$work/record"
export OSTREVAN_TEST_CONTROL="$work/control"
: >"$work/record"

store_file="$XDG_CONFIG_HOME/Tarvolin/Tarvolin Ostrevan/UserDefaults.json"
set_defaults() {
  mkdir -p "$(dirname "$store_file")"
  printf '%s\n' "$1" >"$store_file"
}
set_dpi() {
  set_defaults "{\"DPI\": $1}"
}

# The desktop opener, replaced by one that notes what it was asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
: >"$work/opened"

start_host() {
  # The language the program sees (the test's own shell keeps its locale).
  env ${host_lang:+LANG=$host_lang} "$program" &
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

# Asks the test module for one action (see window_module.cc).
act() {
  touch "$work/control/$1"
}

# Waits until at least N record lines match the pattern.
wait_for_count() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    [ "$(grep -cE "$1" "$work/record")" -ge "$2" ] && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before $2 lines /$1/"
    sleep 0.2
  done
  fail "the record never showed $2 lines /$1/"
}

count_of() {
  grep -cE "$1" "$work/record" || true
}

# The screen point NAME (first, second, close, edit, link, combo) of the last dialog seen.
point_of() {
  grep '^dialog ' "$work/record" | tail -n 1 | tr ' ' '\n' |
    sed -n "s/^$1=\(-\{0,1\}[0-9]*\),\(-\{0,1\}[0-9]*\)$/\1 \2/p"
}

click() {
  local point
  point=$(point_of "$1")
  [ -n "$point" ] || fail "the last dialog has no $1: $(grep '^dialog ' "$work/record" | tail -n 1)"
  # shellcheck disable=SC2086
  xdotool mousemove $point click 1
}

# The sheet tip as the module reports it, once it has settled into the expected state.
wait_sheet() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    act sheet-report
    sleep 0.2
    grep '^sheet ' "$work/record" | tail -n 1 | grep -qE "$1" && return 0
  done
  fail "the sheet never became /$1/: $(grep '^sheet ' "$work/record" | tail -n 1)"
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

# Waits for the crash reporter's alert and prints its window id.
crash_alert() {
  local step id
  for ((step = 0; step < wait_steps; step++)); do
    id=$(xdotool search --onlyvisible --class '^ostrevan-crash-report$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && echo "$id" && return 0
    sleep 0.2
  done
  fail "no crash alert on screen"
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
  ls "$TMPDIR"/Tarvolin-"$(id -u)"/*/ostrevan.INFO 2>/dev/null | head -n 1
}

expect_log_frame() {
  local log
  log=$(log_file)
  [ -n "$log" ] || fail "no log file under $TMPDIR/Tarvolin"
  grep -m1 '^I' "$log" | grep -q 'SysInfoStr: {' || fail "the first INFO line is not SysInfoStr"
  tail -n 1 "$log" | grep -q 'OnDestroy$' || fail "the last log line is not OnDestroy: $(tail -n 1 "$log")"
}


# The number of objects the host's task tracker holds, once two readings half a second apart
# agree.
settled_tracked() {
  local last="" now n step
  for ((step = 0; step < 40; step++)); do
    n=$(($(count_of '^tracked ') + 1))
    act tracked-report
    wait_for_count '^tracked ' "$n"
    now=$(grep '^tracked ' "$work/record" | tail -n 1 | cut -d' ' -f2)
    if [ "$now" = "$last" ]; then
      echo "$now"
      return 0
    fi
    last=$now
    sleep 0.5
  done
  fail "the tracker never settled: $(grep '^tracked ' "$work/record" | tr '\n' ' ')"
}

# The text of the progress dialog as tesseract reads it off the screen (enlarged twice).
progress_text() {
  local rect x y size rest
  rect=$(grep '^dialog title=Backing up ' "$work/record" | tail -n 1 | tr ' ' '\n' | sed -n 's/^rect=//p')
  x=${rect%%,*}
  rest=${rect#*,}
  y=${rest%%,*}
  size=${rest#*,}
  import -window root -crop "${size}+${x}+${y}" +repage -resize 200% "$work/progress.png"
  tesseract "$work/progress.png" stdout 2>/dev/null | tr '\n' ' '
}

# Waits until the progress dialog reads PATTERN (the dialog repaints every 500 ms); the text
# read last is left in shown_text.
wait_for_progress_text() {
  local step
  for ((step = 0; step < 30; step++)); do
    shown_text=$(progress_text)
    echo "$shown_text" | grep -qE -- "$1" && return 0
    sleep 0.5
  done
  fail "$2: the dialog reads [$shown_text]"
}

# ---- The update site: a feed and an installer on a server of the test's own (plain HTTP on
# 127.0.0.1, which the update library allows only once the test plug-in TestUpdateLoopback,
# plugins/update_loopback_module.cc, is loaded: this product tree's manifest then names it),
# signed with a maker's key made here; the product tree trusts that key instead of the shipped
# one.
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap 'stop_server; cleanup' EXIT

site="$work/site"
maker_key="$work/maker.pem"
setup_update_site() {
  mkdir -p "$site/update"
  openssl genpkey -algorithm ed25519 -out "$maker_key" 2>/dev/null
  rm "$root/Resources"
  mkdir "$root/Resources"
  ln -s "$build/product/Resources/"* "$root/Resources/"
  rm -f "$root/Resources/update-key.pem"
  openssl pkey -in "$maker_key" -pubout -out "$root/Resources/update-key.pem" 2>/dev/null
  # The installer notes its arguments, one per line.
  cat >"$site/update/installer.sh" <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$work/installer-args"
SH
  python3 "$source_dir/libs/freshet/tests/feed_server.py" --root "$site" --log "$work/server-log" \
    --max-requests 60 --lifetime 240 >"$work/server-port" &
  server_pid=$!
  local step
  for ((step = 0; step < 100; step++)); do
    [ -s "$work/server-port" ] && break
    sleep 0.1
  done
  port=$(head -n 1 "$work/server-port")
  [ -n "$port" ] || fail "the update site did not start"
  sed -i "s|\"url:brand\": \"[^\"]*\"|\"url:brand\": \"http://127.0.0.1:$port\"|" "$root/Option.json"
  mkdir -p "$root/plugins/TestUpdateLoopback/1.0.0"
  cp "$build/tests/plugins/update-loopback/libostrevan_test_update_loopback.so" \
    "$root/plugins/TestUpdateLoopback/1.0.0/libTestUpdateLoopback.so"
  cat >"$root/plugins/TestUpdateLoopback/1.0.0/plugin.load" <<'JSON'
{"id": "TestUpdateLoopback", "path": "libTestUpdateLoopback.so", "version": "1.0.0",
 "command-recv": []}
JSON
  python3 - "$root/ApplicationManifest.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    manifest = json.load(f)
manifest["manifest"]["application"]["modules"].insert(0, {"windows:name": "TestUpdateLoopback"})
with open(sys.argv[1], "w") as f:
    json.dump(manifest, f, indent=2)
PY
  : >"$work/server-log"
}

# The maker's signature (base64) of an installer offered as VERSION: the text
# "VERSION<LF>SHA-256 of the installer", signed with KEY.
sign_offer() {
  local version=$1 key=$2 digest
  digest=$(sha256sum "$site/update/installer.sh" | cut -d' ' -f1)
  printf '%s\n%s' "$version" "$digest" >"$work/signed-text"
  openssl pkeyutl -sign -inkey "$key" -rawin -in "$work/signed-text" | base64 -w0
}

# Publishes VERSION (with two lines of notes) and, unless it is the running one, a second,
# older entry.
# SIGNER: the key that signs the installer; DIGEST_OF: the file whose SHA-256 the feed names;
# URL: where the installer is fetched; NOTES: the first entry's descriptions (JSON strings);
# SIGNED_AS: the version the first entry's signature was made for (VERSION unless given).
publish() {
  local version=$1 signer=${2:-$maker_key} digest_of=${3:-$site/update/installer.sh}
  local url=${4:-installer.sh} notes=${5:-'"Contact names in the report", "Faster decryption"'}
  local signed_as=${6:-$1}
  local digest signature
  digest=$(sha256sum "$digest_of" | cut -d' ' -f1)
  signature=$(sign_offer "$signed_as" "$signer")
  local older=""
  [ "$version" = 2.0.26 ] || older=',
  {"version": "2.0.30", "url": "'"$url"'", "sha256": "'"$digest"'",
   "signature": "'"$(sign_offer 2.0.30 "$signer")"'",
   "descriptions": ["Fixes for older phones"]}'
  cat >"$site/update/feed.json" <<JSON
{"entries": [
  {"version": "$version", "url": "$url", "sha256": "$digest", "signature": "$signature",
   "descriptions": [$notes]}$older
]}
JSON
}

feed_requests() {
  grep -c '^GET /update/feed.json' "$work/server-log" || true
}

wait_for_feed_requests() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    [ "$(feed_requests)" -ge "$1" ] && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before $1 feed requests"
    sleep 0.2
  done
  fail "the update site saw $(feed_requests) feed requests, expected $1"
}

# Waits until the text COMMAND... prints holds at least N lines matching PATTERN; fails with WHY.
wait_for_lines() {
  local pattern=$1 count=$2 why=$3
  shift 3
  local step
  for ((step = 0; step < wait_steps; step++)); do
    [ "$("$@" 2>/dev/null | grep -c -- "$pattern")" -ge "$count" ] && return 0
    sleep 0.2
  done
  fail "$why"
}

# The host's warnings so far (glog writes them at once; its INFO file is buffered).
host_warnings() {
  cat "$TMPDIR"/Tarvolin-"$(id -u)"/*/ostrevan.WARNING
}

# "update-now" on the list shown last, for the Nth time: the download is refused (WHY), the
# program stays, nothing ran and nothing of the download is left.
expect_refused_download() {
  local n=$1 why=$2
  click combo
  wait_for_count '^dialog title=Tarvolin Ostrevan ' "$n"
  wait_for_lines 'Update download failed' "$n" "no refused download ($why) in the log" host_warnings
  kill -0 "$host_pid" || fail "the program closed after $why"
  [ ! -e "$work/installer-args" ] || fail "an installer with $why ran"
  [ "$(downloads_left)" = 0 ] || fail "the download with $why was left on disk"
}

# Appends about 3 MB of comment lines to the installer script FILE, so that sizes read like an
# installer's.
pad_installer() {
  head -c 3000000 /dev/zero | tr '\0' '#' | fold -w 100 | sed 's/^/# /' >>"$1"
}

downloads_left() {
  find "$TMPDIR" -name 'installer*' -type f 2>/dev/null | grep -c . || true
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
  dialogs-confirm)
    start_host
    # From a module thread; the send returns before anyone answers.
    for answer in first second close; do
      n=$(($(count_of '^confirm-sent ') + 1))
      act confirm-worker
      wait_for_record "^confirm-sent $n\$"
      wait_for_count '^dialog title=Notice ' "$n"
      click "$answer"
      wait_for_record "^release $n\$"
    done
    grep -qx 'answer 1 accepted=1 main=1' "$work/record" || fail "the first button"
    grep -qx 'answer 2 accepted=0 main=1' "$work/record" || fail "the second button"
    grep -qx 'answer 3 accepted=0 main=1' "$work/record" || fail "the close button"
    [ "$(grep -n '^confirm-sent 1$' "$work/record" | cut -d: -f1)" -lt \
      "$(grep -n '^answer 1 ' "$work/record" | cut -d: -f1)" ] || fail "answered before the send returned"
    # Enter and Escape leave a message box open.
    act alert-worker
    wait_for_count '^dialog title=Notice ' 4
    grep '^dialog title=Notice ' "$work/record" | tail -n 1 | grep -q ' rect=[0-9-]*,[0-9-]*,400x' ||
      fail "alert width: $(grep '^dialog ' "$work/record" | tail -n 1)"
    # The keys go to the window under the pointer (no window manager): over the message.
    read -r x y <<<"$(point_of first)"
    xdotool mousemove "$((x - 150))" "$((y - 45))"
    xdotool key Escape Return Escape
    sleep 1
    [ "$(count_of '^dialog-closed title=Notice$')" = 3 ] || fail "Enter or Escape closed the message box"
    click first
    wait_for_count '^dialog-closed title=Notice$' 4
    # Queued and never shown: answered and released once all the same.
    act confirm-then-close
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status"
    grep -qx 'answer 4 accepted=0 main=1' "$work/record" || fail "the unshown confirmation"
    for n in 1 2 3 4; do
      [ "$(count_of "^answer $n ")" = 1 ] || fail "answer $n given $(count_of "^answer $n ") times"
      [ "$(count_of "^release $n\$")" = 1 ] || fail "answer $n released $(count_of "^release $n\$") times"
    done
    ;;
  dialogs-input)
    start_host
    act input
    wait_for_count '^dialog title=Notice ' 1
    grep '^dialog ' "$work/record" | tail -n 1 | grep -q 'first-enabled=0' || fail "OK enabled at open"
    act write-text
    wait_for_record '^after-clear '
    grep -qx 'after-write first-enabled=1 length=6' "$work/record" || fail "text without a key release"
    grep -qx 'after-clear first-enabled=0' "$work/record" || fail "cleared without a key release"
    act fill-long
    wait_for_record '^long '
    grep -qx 'long key=79 full=128 limited=128' "$work/record" || fail "the key in groups: $(grep '^long ' "$work/record")"
    click edit
    xdotool key Return  # empty: nothing
    xdotool type --delay 30 '  s3cr3tpw  '
    xdotool key Return
    wait_for_record '^input result='
    grep -qx 'input result=1 text=\[s3cr3tpw\] changed=1' "$work/record" || fail "$(grep '^input ' "$work/record")"
    act input
    wait_for_count '^dialog title=Notice ' 2
    click edit
    xdotool type --delay 30 '   '
    click first
    wait_for_count '^input result=' 2
    [ "$(grep '^input result=' "$work/record" | tail -n 1)" = 'input result=0 text=[] changed=0' ] ||
      fail "spaces only: $(grep '^input result=' "$work/record" | tail -n 1)"
    act input
    wait_for_count '^dialog title=Notice ' 3
    act write-tab
    sleep 0.5
    click first
    wait_for_count '^input result=' 3
    [ "$(grep '^input result=' "$work/record" | tail -n 1)" = "$(printf 'input result=1 text=[\t] changed=1')" ] ||
      fail "a lone tab: $(grep '^input result=' "$work/record" | tail -n 1)"
    act input
    wait_for_count '^dialog title=Notice ' 4
    click second
    wait_for_count '^input result=' 4
    [ "$(grep '^input result=' "$work/record" | tail -n 1)" = 'input result=0 text=[] changed=0' ] || fail "second button"
    act input-worker
    wait_for_record '^input-worker '
    grep -qx 'input-worker result=0 text=\[\] changed=0' "$work/record" || fail "input from a worker"
    sleep 0.5
    [ "$(count_of '^dialog title=')" = 4 ] || fail "a dialog opened for a worker"
    close_and_expect_exit_zero
    ! grep -q 's3cr3tpw' "$(log_file)" || fail "the answer reached the log"
    ;;
  dialogs-link)
    start_host
    act link-none
    wait_for_count '^dialog title=Link title ' 1
    click link
    for ((i = 0; i < 50; i++)); do grep -q . "$work/opened" && break; sleep 0.2; done
    grep -qx 'https://ostrevan.example/help' "$work/opened" || fail "opener: $(cat "$work/opened")"
    sleep 0.5
    [ "$(count_of '^dialog-closed ')" = 0 ] || fail "the link closed the dialog"
    click first
    wait_for_count '^dialog-closed title=Link title$' 1
    act link-false
    wait_for_count '^dialog title=Link title ' 2
    click link
    wait_for_record '^link-handler https://ostrevan.example/help$'
    sleep 0.5
    [ "$(count_of '^dialog-closed ')" = 1 ] || fail "a handler answering 0 closed the dialog"
    click close
    wait_for_count '^link-release$' 1
    act link-true
    wait_for_count '^dialog title=Link title ' 3
    click link
    wait_for_count '^dialog-closed title=Link title$' 3
    wait_for_count '^link-release$' 2
    act link-bad
    wait_for_record '^link-bad-sent$'
    wait_for_count '^link-release$' 3
    sleep 0.5
    [ "$(count_of '^dialog title=')" = 3 ] || fail "a dialog for a payload that is not JSON"
    [ "$(count_of '^link-handler ')" = 2 ] || fail "handler calls"
    act link-refused
    wait_for_count '^dialog title=' 4
    click link
    sleep 1
    [ "$(grep -c . "$work/opened")" = 1 ] || fail "a file: link was opened: $(cat "$work/opened")"
    click first
    close_and_expect_exit_zero
    grep -q 'Refused to open the link "file:///etc/passwd"' "$(log_file)" || fail "refusal not logged"
    ;;
  dialogs-sheet)
    start_host
    act sheet-show
    # 32 px below the view's top, as wide as the view (950), 40 high once it has slid in.
    wait_sheet '^sheet shown=1 rect=0,32,950x40 text='
    act sheet-hide
    wait_sheet '^sheet shown=0 '
    # The same parameters as JSON text with its length.
    act sheet-text-show
    wait_sheet '^sheet shown=1 rect=0,32,950x40 text='
    act sheet-text-hide
    wait_sheet '^sheet shown=0 '
    act sheet-text-bad
    wait_for_record '^sheet-text-bad-sent$'
    sleep 0.5
    wait_sheet '^sheet shown=0 '
    act sheet-worker
    wait_for_record '^sheet-worker-sent$'
    sleep 0.5
    wait_sheet '^sheet shown=0 '
    act crash-worker
    wait_sheet '^sheet shown=1 rect=0,32,950x40 text='
    point=$(grep '^sheet ' "$work/record" | tail -n 1 | sed -n 's/.* text=\([0-9]*\),\([0-9]*\)$/\1 \2/p')
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
    wait_sheet '^sheet shown=0 '
    for ((i = 0; i < 50; i++)); do grep -q . "$work/opened" && break; sleep 0.2; done
    grep -qx "$TMPDIR/Tarvolin-$(id -u)/$(date +%Y%m%d)/" "$work/opened" || fail "opened: $(cat "$work/opened")"
    close_and_expect_exit_zero
    ;;
  dialogs-settings)
    # A language without a catalogue, kept by OK.
    set_defaults '{"language": 2}'
    start_host
    act settings
    wait_for_count '^dialog title=Settings ' 1
    click first
    wait_for_record '^settings-returned$'
    wait_sheet '^sheet shown=1 '
    close_and_expect_exit_zero
    grep -qE '"language": ?2' "$store_file" || fail "German not kept: $(cat "$store_file")"
    # Chinese, changed to English.
    set_defaults '{"language": 0}'
    : >"$work/record"
    start_host
    act settings
    wait_for_count '^dialog title=' 1
    act choose-english
    wait_for_record '^combo '
    grep -qx 'combo selected=简体中文 items=2' "$work/record" || fail "$(grep '^combo ' "$work/record")"
    click first
    wait_for_record '^settings-returned$'
    wait_sheet '^sheet shown=1 '
    close_and_expect_exit_zero
    grep -qE '"language": ?3' "$store_file" || fail "English not stored: $(cat "$store_file")"
    # The close button changes nothing.
    : >"$work/record"
    start_host
    act settings
    wait_for_count '^dialog title=' 1
    act choose-english
    wait_for_record '^combo '
    click close
    wait_for_record '^settings-returned$'
    close_and_expect_exit_zero
    grep -qE '"language": ?3' "$store_file" || fail "changed by the close button: $(cat "$store_file")"
    ;;
  dialogs-scale)
    set_dpi 1.5
    start_host
    # Sent from a module thread: the dialog comes up on the user-interface thread.
    act about-worker
    wait_for_count '^dialog title= ' 1
    grep '^dialog ' "$work/record" | tail -n 1 | grep -q ' rect=[0-9-]*,[0-9-]*,750x540 ' ||
      fail "About at 1.5: $(grep '^dialog ' "$work/record" | tail -n 1)"
    click close
    wait_for_count '^dialog-closed ' 1
    # The module's width is used as it is, whatever the scale.
    act alert-worker
    wait_for_count '^dialog title=Notice ' 1
    grep '^dialog title=Notice ' "$work/record" | tail -n 1 | grep -q ' rect=[0-9-]*,[0-9-]*,400x' ||
      fail "alert width at 1.5: $(grep '^dialog title=Notice ' "$work/record" | tail -n 1)"
    click first
    wait_for_count '^dialog-closed ' 2
    act sheet-show
    wait_sheet '^sheet shown=1 rect=0,32,[0-9]+x60 text='
    close_and_expect_exit_zero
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
    alert=$(crash_alert) || fail "no crash alert on screen"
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
import json, re, sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
crash = json.loads(archive.read("Crash.json").decode())
assert list(crash) == ["Product", "Version", "System", "FreeMemSize", "TotalMemSize"], list(crash)
assert crash["Version"] == "2.0.26"
# The run's own start-up line says the same, apart from the memory figures of the moment.
log = next(n for n in archive.namelist() if ".log.INFO." in n)
line = next(l for l in archive.read(log).decode().splitlines() if "SysInfoStr: " in l)
started = json.loads(line.split("SysInfoStr: ", 1)[1])
for key in ("FreeMemSize", "TotalMemSize"):
    del crash[key], started[key]
assert crash == started, (crash, started)
PY
    [ -f "$logs/module-scratch.db" ] && [ -f "$logs/ostrevan-cli.vm.root.log.INFO.20261214-090000.1" ] ||
      fail "the reporter touched files that are not its own"
    if compgen -G "$logs/*.dmp" >/dev/null || [ -e "$logs/Crash.json" ]; then
      fail "the packed dump or Crash.json stayed"
    fi
    [ ! -s "$work/opened" ] || fail "the folder was opened before the alert was closed"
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
    [ ! -s "$work/opened" ] || fail "the folder was opened"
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
  progress)
    start_host
    # Off the user-interface thread a start is refused.
    act progress-start-worker
    wait_for_record '^progress-start-worker-sent$'
    act progress-report
    sleep 0.5
    [ "$(count_of '^progress shown=1')" = 0 ] || fail "a start from a module thread showed the dialog"
    # Cancel while it runs: the module's callback, once, with its values, on the main thread.
    act progress-start
    wait_for_record '^dialog title=Backing up '
    act progress-feed-worker
    wait_for_record '^progress-fed$'
    sleep 1  # the dialog repaints every 500 ms
    mkdir -p "$build/screenshots"
    import -window root "$build/screenshots/progress-running-1.0.png"
    act progress-report
    wait_for_record '^progress shown=1 second=Cancel first-shown=1$'
    click first
    for ((i = 0; i < 50; i++)); do grep -qx "$work/control" "$work/opened" && break; sleep 0.2; done
    grep -qx "$work/control" "$work/opened" || fail "open-folder: $(cat "$work/opened")"
    click second
    wait_for_record '^progress-closed 7 9 main=1$'
    wait_for_record '^dialog-closed title=Backing up$'
    # A failed run: the dialog stays with "OK"; closing it then calls nothing.
    act progress-start
    wait_for_count '^dialog title=Backing up ' 2
    act progress-fail-worker
    wait_for_record '^progress-failed-sent$'
    for ((i = 0; i < 50; i++)); do
      act progress-report
      sleep 0.2
      grep -q '^progress shown=1 second=OK' "$work/record" && break
    done
    grep -q '^progress shown=1 second=OK' "$work/record" || fail "the failed run has no OK button"
    import -window root "$build/screenshots/progress-failed-1.0.png"
    click second
    wait_for_count '^dialog-closed title=Backing up$' 2
    # Cancelled by the module: hidden, no callback.
    act progress-start
    wait_for_count '^dialog title=Backing up ' 3
    act progress-cancel-worker
    wait_for_count '^dialog-closed title=Backing up$' 3
    sleep 0.5
    [ "$(count_of '^progress-closed ')" = 1 ] || fail "callback count $(count_of '^progress-closed ')"
    close_and_expect_exit_zero
    ;;
  progress-end)
    start_host
    # Finished without an error and asked to close by itself: it does, calling nothing.
    act progress-start-auto
    wait_for_count '^dialog title=Backing up ' 1
    act progress-finish-worker
    wait_for_count '^dialog-closed title=Backing up$' 1
    # Not asked to: the final line is the translated "finish" and the button says "OK".
    act progress-start
    wait_for_count '^dialog title=Backing up ' 2
    act progress-finish-worker
    wait_for_count '^progress-finished-sent$' 2
    wait_for_progress_text 'Finished' "no finish line"
    echo "$shown_text" | grep -q 'Copying' && fail "the status text stayed: [$shown_text]"
    act progress-report
    wait_for_record '^progress shown=1 second=OK'
    [ "$(count_of '^dialog-closed title=Backing up$')" = 1 ] || fail "the finished run closed by itself"
    click second
    wait_for_count '^dialog-closed title=Backing up$' 2
    # Another device's cancel leaves the run shown alone.
    act progress-start
    wait_for_count '^dialog title=Backing up ' 3
    act progress-cancel-other-worker
    wait_for_record '^progress-cancel-other-sent$'
    sleep 1
    act progress-report
    wait_for_count '^progress shown=1 second=Cancel' 1
    [ "$(count_of '^dialog-closed title=Backing up$')" = 2 ] || fail "another device's cancel closed the run"
    # A second start while the run shows: the same dialog stays up, started over (the figures
    # gone, the description back), with the second start's callback.
    act progress-feed-worker
    wait_for_record '^progress-fed$'
    wait_for_progress_text '18[.,]50' "the fed run shows no percentage"
    act progress-restart
    wait_for_progress_text 'Reading the phone' "the second start did not start over"
    echo "$shown_text" | grep -q '%' && fail "the second start kept the figures: [$shown_text]"
    [ "$(count_of '^dialog-closed title=Backing up$')" = 2 ] || fail "the second start hid the dialog"
    [ "$(count_of '^dialog title=Backing up ')" = 3 ] || fail "the second start showed the dialog anew"
    click second
    wait_for_record '^progress-closed 8 10 main=1$'
    wait_for_count '^dialog-closed title=Backing up$' 3
    [ "$(count_of '^progress-closed ')" = 1 ] || fail "callbacks: $(grep '^progress-closed ' "$work/record" | tr '\n' ' ')"
    close_and_expect_exit_zero
    ;;
  load-ask)
    # A module thread asks for the update check's window, then for the maximize toggle, from the
    # moment the module is loaded: the first answer the host gives names the view, and the
    # toggle reaches the frame.
    export OSTREVAN_TEST_CHECKS=load-ask
    start_host
    grep -qx 'load-ask window=view' "$work/record" || fail "$(grep '^load-ask' "$work/record")"
    for ((step = 0; step < 50; step++)); do
      [ "$(visible_windows)" = "0,0 1920x1080" ] && break
      sleep 0.2
    done
    [ "$(visible_windows)" = "0,0 1920x1080" ] || fail "not maximized: $(visible_windows)"
    close_and_expect_exit_zero
    ;;
  small-screen)
    # A 1280x720 screen (XVFB_SCREEN, set by the test) at scale 1.5: the window, 1431x921 as
    # scaled, is no larger than the work area, the whole screen here (no panels).
    [ "$(xdotool getdisplaygeometry)" = "1280 720" ] || fail "screen $(xdotool getdisplaygeometry)"
    set_dpi 1.5
    start_host
    expect_geometry 1280 720 0 0
    wait_for_record '^size 1276 716$'
    sleep 1  # the first paint; the picture is for people
    mkdir -p "$build/screenshots"
    import -window root "$build/screenshots/main-frame-1280x720-1.5.png"
    close_and_expect_exit_zero
    ;;
  preferences)
    # Started without an argument, product type 1, installed below the brand's folder in the
    # application-data folder: the suite's preferences file is the host settings file. It shows
    # where it counts: the add-in install names the suite's folder as the alias, and the add-in
    # started afterwards gets no argument (the program had none).
    suite="$XDG_CONFIG_HOME/Tarvolin/My Suite"
    mkdir -p "$suite/Apps"
    mv "$root" "$suite/Apps/Tool"
    root="$suite/Apps/Tool"
    export OSTREVAN_PRODUCT_ROOT="$root"
    printf '{}\n' >"$suite/Preferences.json"
    setup_update_site
    publish 2.1.0
    sed -i 's|"product:type": [0-9]*|"product:type": 1|' "$root/Option.json"
    mkdir -p "$suite/Addins/Tarvolin Ostrevan/2.1.0/Bin"
    cat >"$suite/Addins/Tarvolin Ostrevan/2.1.0/Bin/ostrevan" <<SH
#!/bin/sh
echo 2.1.0 >"$work/relaunched"
printf '%s\n' "\$@" >>"$work/relaunched"
SH
    chmod +x "$suite/Addins/Tarvolin Ostrevan/2.1.0/Bin/ostrevan"
    start_host
    wait_sheet 'shown=1'
    act update-check-all
    wait_for_record '^dialog title=A new version'
    click combo
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status after the add-in install"
    printf '/S\n/PRODUCT_ALIAS=My Suite\n' | cmp -s - "$work/installer-args" ||
      fail "installer arguments: $(cat "$work/installer-args" 2>/dev/null)"
    wait_for_lines . 1 "the newest add-in was not started" cat "$work/relaunched"
    printf '2.1.0\n\n' | cmp -s - "$work/relaunched" || fail "relaunch: $(cat "$work/relaunched")"
    ;;
  update-current)
    setup_update_site
    publish 2.0.26
    start_host
    # The automatic check finds the product current and shows nothing.
    wait_for_feed_requests 1
    sleep 1
    [ "$(count_of '^dialog title=')" = 0 ] || fail "the automatic check showed a dialog"
    wait_sheet 'shown=0'
    tracked_before=$(settled_tracked)
    # Two requests in a row: one check, and "current" shown.
    act update-check-all
    wait_for_record '^dialog title=Notice '
    [ "$(feed_requests)" = 2 ] || fail "two requests made $(($(feed_requests) - 1)) checks"
    grep -c '^update-check-sent view=1$' "$work/record" | grep -qx 2 || fail "the sender did not learn the view"
    click first
    wait_for_record '^dialog-closed title=Notice$'
    # A check that has ended leaves nothing in the task tracker (nothing held until the exit).
    tracked_after=$(settled_tracked)
    [ "$tracked_after" = "$tracked_before" ] ||
      fail "the tracker held $tracked_before objects before the check and $tracked_after after it"
    # The site gone: silent for a plain request, a message when every outcome is asked for.
    stop_server
    act update-check
    sleep 2
    [ "$(count_of '^dialog title=')" = 1 ] || fail "a failed plain check showed a dialog"
    act update-check-all
    wait_for_count '^dialog title=Notice ' 2
    click first
    wait_for_count '^dialog-closed title=Notice$' 2
    close_and_expect_exit_zero
    ;;
  update-install)
    setup_update_site
    publish 2.1.0
    start_host
    # Found by the automatic check: the sheet tip says so, and its click opens the list.
    wait_sheet 'shown=1 .*text='
    wait_for_feed_requests 1
    read -r x y <<<"$(grep '^sheet ' "$work/record" | tail -n 1 | sed 's/.*text=\([0-9]*\),\([0-9]*\).*/\1 \2/')"
    xdotool mousemove "$x" "$y" click 1
    wait_for_record '^dialog title=A new version'
    act update-report
    wait_for_record '^update-list shown=1 '
    expected='Version: 2.1.0\r\nContact names in the report\r\nFaster decryption\r\n\r\nVersion: 2.0.30\r\nFixes for older phones\r\n\r\n'
    grep '^update-list ' "$work/record" | tail -n 1 | sed 's/\\r//g' | grep -qF "notes=[$(printf '%s' "$expected" | sed 's/\\r//g')]" ||
      fail "notes: $(grep '^update-list ' "$work/record" | tail -n 1)"
    # "remind-me-later", then another request: the same list, no new check.
    click second
    wait_for_record '^dialog-closed title=A new version'
    act update-check
    wait_for_count '^dialog title=A new version' 2
    [ "$(feed_requests)" = 1 ] || fail "the list shown again made a new check"
    # "update-now": downloaded, verified, handed over; the program closes.
    click combo
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status after the hand-over"
    [ "$(cat "$work/installer-args" 2>/dev/null)" = "/TAG=2.0.26" ] ||
      fail "installer arguments: $(cat "$work/installer-args" 2>/dev/null)"
    grep -q '^GET /update/installer.sh' "$work/server-log" || fail "the installer was not fetched"
    ;;
  update-refused)
    setup_update_site
    # The digest is right, the signature is another key's.
    openssl genpkey -algorithm ed25519 -out "$work/stranger.pem" 2>/dev/null
    publish 2.1.0 "$work/stranger.pem"
    start_host
    wait_sheet 'shown=1'
    act update-check-all
    wait_for_record '^dialog title=A new version'
    expect_refused_download 1 "a wrong signature"
    click second
    wait_for_record '^dialog-closed title=Tarvolin Ostrevan$'
    # The right signature, a wrong digest: refused the same way. The new request checks again.
    publish 2.1.0 "$maker_key" "$root/Option.json"
    requests=$(feed_requests)
    act update-check-all
    wait_for_feed_requests $((requests + 1))
    wait_for_count '^dialog title=A new version' 2
    expect_refused_download 2 "a wrong digest"
    click second
    wait_for_record '^dialog-closed title=Tarvolin Ostrevan$'
    # The maker's own signature of this installer, made for 2.0.30, offered as 2.1.0.
    publish 2.1.0 "$maker_key" "$site/update/installer.sh" installer.sh \
      '"Contact names in the report", "Faster decryption"' 2.0.30
    requests=$(feed_requests)
    act update-check-all
    wait_for_feed_requests $((requests + 1))
    wait_for_count '^dialog title=A new version' 3
    expect_refused_download 3 "a signature made for another version"
    close_and_expect_exit_zero
    ;;
  update-cancel)
    setup_update_site
    # The installer's address answers with its length and then nothing.
    publish 2.1.0 "$maker_key" "$site/update/installer.sh" /stall/update/installer.sh
    start_host
    wait_sheet 'shown=1'
    act update-check-all
    wait_for_record '^dialog title=A new version'
    click combo
    wait_for_record '^dialog title=Tarvolin Ostrevan '
    wait_for_lines '^GET /stall/update/installer.sh' 1 "the download never started" \
      cat "$work/server-log"
    click second
    wait_for_record '^dialog-closed title=Tarvolin Ostrevan$'
    wait_for_lines '^HUNG-UP /stall/update/installer.sh' 1 "the server never saw the download dropped" \
      cat "$work/server-log"
    [ ! -e "$work/installer-args" ] || fail "a cancelled download ran an installer"
    # The next request checks again.
    requests=$(feed_requests)
    act update-check-all
    wait_for_feed_requests $((requests + 1))
    wait_for_count '^dialog title=A new version' 2
    # Closing the program during a download cancels it: the program ends, the server sees the
    # download dropped, nothing is installed.
    click combo
    wait_for_count '^dialog title=Tarvolin Ostrevan ' 2
    wait_for_lines '^GET /stall/update/installer.sh' 2 "the second download never started" \
      cat "$work/server-log"
    close_and_expect_exit_zero
    wait_for_lines '^HUNG-UP /stall/update/installer.sh' 2 \
      "the server never saw the second download dropped" cat "$work/server-log"
    [ ! -e "$work/installer-args" ] || fail "a download cut short by the close ran an installer"
    ;;
  update-addin)
    setup_update_site
    publish 2.1.0
    sed -i 's|"product:type": [0-9]*|"product:type": 1|' "$root/Option.json"
    # The settings file in a tree of its own, with the add-in the installer would leave there.
    tree="$work/My Phone Tools"
    mkdir -p "$tree/Addins/Tarvolin Ostrevan/2.0.26/Bin" "$tree/Addins/Tarvolin Ostrevan/2.1.0/Bin"
    printf '{}\n' >"$tree/settings.json"
    for version in 2.0.26 2.1.0; do
      cat >"$tree/Addins/Tarvolin Ostrevan/$version/Bin/ostrevan" <<SH
#!/bin/sh
echo $version >"$work/relaunched"
printf '%s\n' "\$@" >>"$work/relaunched"
SH
      chmod +x "$tree/Addins/Tarvolin Ostrevan/$version/Bin/ostrevan"
    done
    env "$program" "$tree/settings.json" &
    host_pid=$!
    wait_for_record "^ready$"
    wait_sheet 'shown=1'
    act update-check-all
    wait_for_record '^dialog title=A new version'
    click combo
    status=0
    wait "$host_pid" || status=$?
    host_pid=""
    [ "$status" = 0 ] || fail "exit status $status after the add-in install"
    printf '/S\n/PRODUCT_ALIAS=My Phone Tools\n' | cmp -s - "$work/installer-args" ||
      fail "installer arguments: $(cat "$work/installer-args" 2>/dev/null)"
    wait_for_lines . 1 "the newest add-in was not started" cat "$work/relaunched"
    printf '2.1.0\n%s\n' "$tree/settings.json" | cmp -s - "$work/relaunched" ||
      fail "relaunch: $(cat "$work/relaunched")"
    [ "$(downloads_left)" = 0 ] || fail "the add-in installer was not deleted"
    ;;
  screenshots-update)
    # The update list with notes longer than its box, the download half-way and in its closing
    # state, at both scales.
    xcompmgr &
    compositor_pid=$!
    trap 'kill "$compositor_pid" 2>/dev/null || true; stop_server; cleanup' EXIT
    out="$build/screenshots"
    mkdir -p "$out"
    setup_update_site
    # A few megabytes, so that the sizes read like an installer's.
    pad_installer "$site/update/installer.sh"
    sed -i 's|"product:type": [0-9]*|"product:type": 1|' "$root/Option.json"
    tree="$work/My Phone Tools"
    mkdir -p "$tree"
    printf '{}\n' >"$tree/settings.json"
    shoot_update() {
      local rect
      rect=$(grep '^dialog ' "$work/record" | tail -n 1 | tr ' ' '\n' | sed -n 's/^rect=//p')
      local x=${rect%%,*} rest=${rect#*,}
      local y=${rest%%,*} size=${rest#*,}
      sleep 1.2  # the first paint and a refresh of the progress
      import -window root -crop "${size}+${x}+${y}" +repage "$out/$1-$scale.png"
      shots+=("$out/$1-$scale.png")
    }
    shots=()
    long_notes='"Contact names in the report and the workspace", "Faster decryption of large backups",
      "Replies and reactions in the report", "Keys read from the screen are checked",
      "Backups survive a full disk"'
    for scale in 1.0 1.5; do
      set_dpi "$scale"
      : >"$work/record"
      publish 2.1.0 "$maker_key" "$site/update/installer.sh" /half/update/installer.sh "$long_notes"
      env "$program" "$tree/settings.json" &
      host_pid=$!
      wait_for_record "^ready$"
      # After the automatic check, which would show the list again when it ends.
      wait_sheet 'shown=1'
      wait_for_feed_requests 1
      act update-check-all
      wait_for_record '^dialog title=A new version'
      shoot_update update-list
      click combo
      wait_for_record '^dialog title=Tarvolin Ostrevan '
      wait_for_lines '^GET /half/update/installer.sh' 1 "the download never started" \
        cat "$work/server-log"
      shoot_update update-download
      click second
      wait_for_record '^dialog-closed title=Tarvolin Ostrevan$'
      # The cancelled download has ended once the server saw it dropped.
      wait_for_lines '^HUNG-UP /half/update/installer.sh' 1 "the download was not dropped" \
        cat "$work/server-log"
      sleep 1
      # Downloaded; the add-in installer takes its time, the dialog waits in its closing state.
      cat >"$site/update/installer.sh.new" <<SH
#!/bin/sh
sleep 6
exit 1
SH
      pad_installer "$site/update/installer.sh.new"
      mv "$site/update/installer.sh.new" "$site/update/installer.sh"
      publish 2.1.0
      act update-check-all
      wait_for_count '^dialog title=A new version' 2
      click combo
      wait_for_count '^dialog title=Tarvolin Ostrevan ' 2
      wait_for_lines '^GET /update/installer.sh' 1 "the download never started" \
        cat "$work/server-log"
      sleep 1.5
      shoot_update update-closing
      close_and_expect_exit_zero
      : >"$work/server-log"
      cat >"$site/update/installer.sh" <<SH
#!/bin/sh
printf '%s\n' "\$@" >"$work/installer-args"
SH
      pad_installer "$site/update/installer.sh"
    done
    echo "Screenshots: ${shots[*]}"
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
    # Every dialog at both scales, in English and in Chinese.
    shoot() {
      local rect
      rect=$(grep '^dialog ' "$work/record" | tail -n 1 | tr ' ' '\n' | sed -n 's/^rect=//p')
      local x=${rect%%,*} rest=${rect#*,}
      local y=${rest%%,*} size=${rest#*,}
      sleep 0.7  # the first paint
      import -window root -crop "${size}+${x}+${y}" +repage "$out/$1-$suffix.png"
      shots+=("$out/$1-$suffix.png")
    }
    shots=()
    for language in en zh; do
      for scale in 1.0 1.5; do
        suffix=$scale
        unset LC_ALL LC_MESSAGES
        host_lang=C.UTF-8
        if [ "$language" = zh ]; then
          host_lang=zh_CN.UTF-8
          suffix="$scale-zh"
        fi
        set_dpi "$scale"
        : >"$work/record"
        start_host
        n=0
        for dialog in alert-worker:alert:first confirm-worker:confirm:second input:input:second \
                      link-none:link-alert:first about-worker:about:close settings:settings:second; do
          IFS=: read -r action name button <<<"$dialog"
          n=$((n + 1))
          act "$action"
          wait_for_count '^dialog title=' "$n"
          shoot "$name"
          click "$button"
          wait_for_count '^dialog-closed ' "$n"
        done
        act sheet-show
        wait_sheet '^sheet shown=1 .* text='
        sleep 0.5
        window=$(main_window)
        import -window "$window" "$out/sheet-tip-$suffix.png"
        shots+=("$out/sheet-tip-$suffix.png")
        # The progress dialog in a run, with its picture.
        act progress-start
        n=$((n + 1))
        wait_for_count '^dialog title=' "$n"
        act progress-feed-worker
        wait_for_record '^progress-fed$'
        sleep 1  # the dialog repaints every 500 ms
        shoot progress-running
        # Failed: the error code and "ok"; then a run that finishes.
        act progress-fail-worker
        wait_for_record '^progress-failed-sent$'
        sleep 1
        shoot progress-failed
        click second
        wait_for_count '^dialog-closed ' "$n"
        act progress-start
        n=$((n + 1))
        wait_for_count '^dialog title=' "$n"
        act progress-finish-worker
        wait_for_count '^progress-finished-sent$' 1
        sleep 1
        shoot progress-finished
        click second
        wait_for_count '^dialog-closed ' "$n"
        # The crash alert, shown by the reporter once the program has gone.
        act crash
        wait "$host_pid" || true
        host_pid=""
        alert=$(crash_alert) || fail "no crash alert on screen"
        sleep 0.7
        eval "$(xdotool getwindowgeometry --shell "$alert")"
        import -window root -crop "${WIDTH}x$HEIGHT+$X+$Y" +repage "$out/crash-alert-$suffix.png"
        shots+=("$out/crash-alert-$suffix.png")
        reporter=$(xdotool getwindowpid "$alert")
        kill "$reporter"
        while kill -0 "$reporter" 2>/dev/null; do sleep 0.2; done
      done
    done
    echo "Screenshots: $out/main-frame-1.0.png $out/main-frame-1.5.png ${shots[*]}"
    ;;
  *)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
