#!/usr/bin/env bash
# The workspace driven like a person would, under scripts/with-xvfb.sh: the product's own
# bin/ostrevan and modules (bridge, backend, workspace) against the demo phone, played by
# phone-sim on a private adb server. The test runs them from a product tree of its own: the
# build's product linked in, and a manifest that adds the test plug-in WorkspaceTestControl
# (tests/control/workspace_control.cc), which turns request files into real mouse clicks and key
# presses and reports what the window shows; every check here is on that report or on files
# written, never on timings.
#
# Usage: workspace_gui_test.sh BUILD_DIR CASE [SCALE [LANGUAGE]]
#   CASE: recover     pick the phone, read the key from its screen and confirm it, back up with
#                     the progress dialog, open the backup, search a message, open a chat with
#                     an image, export the HTML report of every chat, then of the chat with
#                     the image alone, as HTML and as JSON
#         wrong-key   a wrong key typed: the failure is said, no backup is left, the window
#                     still works (the right key then backs up)
#         cancel      after a first backup, a second one held in the middle of pulling the
#                     message database is cancelled in the progress dialog: said so, nothing
#                     of it kept, the first backup untouched, and a new backup succeeds
#         unplugged   likewise, but the phone goes away (phone-sim ends): the window says what
#                     to do; with the phone back, a backup succeeds
#         cut         likewise, but the connection breaks off in the middle of the message
#                     database (adb connects again by itself): said as a copy that broke off
#                     (or a phone gone, should adb not be back yet), never as a wrong key
#   SCALE: the display scale (default 1.0). With SHOTS=1 the steps are saved as
#          BUILD_DIR/screenshots/workspace-<step>-<scale>.png (<scale>-zh in Chinese).
#   LANGUAGE: en (default) or zh, the language the program shows (chosen as a person's
#          locale chooses it). What the window says is checked against the texts of that
#          language's catalogues.
set -euo pipefail
# Replacement texts below are regular expressions, taken as they are.
shopt -u patsub_replacement 2>/dev/null || true

here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../../.." && pwd)
build=$(cd "$1" && pwd)
case_name=$2
scale=${3:-1.0}
ui=${4:-en}
case "$ui" in
  en) catalogue=en shot_suffix=$scale ;;
  zh) catalogue=zh_CN shot_suffix=$scale-zh ;;
  *)
    echo "unknown language $ui (en or zh)" >&2
    exit 2
    ;;
esac
product="$build/product"
wait_steps=${WAIT_STEPS:-900}

work=$(mktemp -d)
host_pid=""
sim_pid=""
adb_port=""
serial=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [ -n "$adb_port" ]; then
    ANDROID_ADB_SERVER_PORT=$adb_port HOME="$work/adb-home" timeout 10 adb kill-server \
      >/dev/null 2>&1 || true
  fi
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  cp "$work/record" "$build/workspace-gui-$case_name.record" 2>/dev/null || true
  echo "--- last report:" >&2
  last_report >&2 || true
  local log
  log=$(ls "$TMPDIR"/Tarvolin-"$(id -u)"/*/ostrevan.INFO 2>/dev/null | awk 'NR == 1' || true)
  if [ -n "$log" ]; then
    echo "--- host log (last lines):" >&2
    tail -n 20 "$log" >&2
  fi
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp" XDG_DOCUMENTS_DIR="$work/home/Documents"
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/control"
chmod 700 "$XDG_RUNTIME_DIR"
store_file="$XDG_CONFIG_HOME/Tarvolin/Tarvolin Ostrevan/UserDefaults.json"
mkdir -p "$(dirname "$store_file")"
printf '{"DPI": %s}\n' "$scale" >"$store_file"
unset LC_ALL LC_MESSAGES LANGUAGE
if [ "$ui" = zh ]; then
  export LANG=zh_CN.UTF-8
else
  export LANG=C.UTF-8
fi

# A text of a catalogue (PO file) by its key, as the program shows it.
po_text() {
  awk -v key="msgid \"$2\"" '$0 == key {
      getline; sub(/^msgstr "/, ""); sub(/"$/, ""); gsub(/\\"/, "\""); print; exit
    }' "$1"
}
# A text of the workspace's catalogue, and one of the host's (its dialogs' buttons).
text() { po_text "$source_root/modules/workspace/i18n/$catalogue/Workspace.po" "$1"; }
host_text() { po_text "$source_root/host/shell/i18n/$catalogue/Platform.po" "$1"; }
# A workspace text as a regular expression: its {name} places filled with the expressions given
# as NAME=EXPRESSION, the others with .*
text_re() {
  local re pair
  re=$(text "$1" | sed -e 's/[].[\*^$+?()|]/\\&/g')
  [ -n "$re" ] || fail "no text $1 in the $catalogue catalogue"
  shift
  for pair in "$@"; do
    re=${re//"{${pair%%=*}}"/${pair#*=}}
  done
  printf '%s' "$re" | sed -e 's/{[a-z]*}/.*/g'
}
ok_label=$(host_text ok)
cancel_label=$(host_text cancel)

# The desktop opener, replaced by one that notes what it was asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
: >"$work/opened"

# ---- The demo phone on a private adb server (as scripts/run-main-job.sh starts it).
phone_sim="$build/tools/phone-sim"
[ -x "$phone_sim" ] || phone_sim="$product/demo/bin/phone-sim"
[ -x "$phone_sim" ] || fail "phone-sim is missing"
[ -d "$product/demo/phone" ] || fail "the demo phone is missing ($product/demo/phone)"
cp -r "$product/demo/phone" "$work/phone"
# The phone switched on, listening on port $1 (0: any free one, the first time).
start_phone() {
  rm -f "$work/phone-port"
  "$phone_sim" --phone "$work/phone" --port "$1" --port-file "$work/phone-port" \
    >/dev/null 2>>"$work/phone-sim.log" &
  sim_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/phone-port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "phone-sim ended: $(cat "$work/phone-sim.log")"
    sleep 0.1
  done
  [ -s "$work/phone-port" ] || fail "phone-sim did not start listening"
}
# The phone gone at once, as when its cable is pulled: phone-sim (started here) ends.
stop_phone() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}
start_phone 0
serial="127.0.0.1:$(<"$work/phone-port")"
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
mkdir -p "$work/adb-home"
for candidate in $(shuf -i 20000-29999 -n 20); do
  port_in_use "$candidate" && continue
  if HOME="$work/adb-home" ANDROID_ADB_SERVER_PORT=$candidate timeout 30 adb start-server \
    >/dev/null 2>&1; then
    adb_port=$candidate
    break
  fi
done
[ -n "$adb_port" ] || fail "no private adb server could be started"
export ANDROID_ADB_SERVER_PORT=$adb_port
# The phone attached to adb, as plugging it in does.
connect_phone() {
  local connected
  connected=$(HOME="$work/adb-home" timeout 30 adb connect "$serial" 2>&1) || true
  [[ $connected == *"connected to"* ]] || fail "adb connect $serial: $connected"
}
connect_phone

# ---- The program, with the test control: a product tree of the test's own, the build's product
# linked in piece by piece, its manifest with the control added after the workspace.
control_plugin="$build/tests/plugins/WorkspaceTestControl"
[ -f "$control_plugin/1.0.0/plugin.load" ] || fail "the test plug-in is missing ($control_plugin)"
root="$work/product"
mkdir -p "$root/plugins"
for item in "$product"/*; do
  case "$(basename "$item")" in
    plugins | ApplicationManifest.json) ;;
    *) ln -s "$item" "$root/$(basename "$item")" ;;
  esac
done
for plugin in "$product"/plugins/*; do
  ln -s "$plugin" "$root/plugins/$(basename "$plugin")"
done
ln -s "$control_plugin" "$root/plugins/WorkspaceTestControl"
python3 - "$product/ApplicationManifest.json" "$root/ApplicationManifest.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    manifest = json.load(f)
manifest["manifest"]["application"]["modules"].append({"windows:name": "WorkspaceTestControl"})
with open(sys.argv[2], "w") as f:
    json.dump(manifest, f, indent=4)
PY
export OSTREVAN_PRODUCT_ROOT="$root"
export OSTREVAN_WORKSPACE_TEST_CONTROL="$work/control"
export OSTREVAN_WORKSPACE_TEST_RECORD="$work/record"
: >"$work/record"
"$root/bin/ostrevan" &
host_pid=$!

wait_for_record() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    grep -qE "$1" "$work/record" && return 0
    kill -0 "$host_pid" 2>/dev/null || fail "the program ended before the record showed /$1/"
    sleep 0.2
  done
  fail "the record never showed /$1/"
}

request=0
# One request for the test control (see tests/control/workspace_control.cc), waited for until
# done.
act() {
  local name
  request=$((request + 1))
  name=$(printf '%03d-%s' "$request" "$1")
  printf '%s' "${2:-}" >"$work/control/.$name"
  mv "$work/control/.$name" "$work/control/$name"
  wait_for_record "^done $name\$"
}

# The lines of the last report.
last_report() {
  tac "$work/record" | awk 'NR > 1 && /^done [0-9]+-report$/ { stop = 1 } !stop { print }' | tac |
    grep -E '^(state|selected|dialog) '
}

# Whether a line of the last report matches the pattern (grep reads it all: with pipefail, an
# early exit of grep -q would fail the writer).
report_has() {
  last_report | grep -E "$1" >/dev/null
}

# Reports until a line of the report matches the pattern.
wait_state() {
  local step
  for ((step = 0; step < wait_steps / 2; step++)); do
    act report
    report_has "$1" && return 0
    sleep 0.3
  done
  fail "the window never showed /$1/"
}

state_of() {
  last_report | sed -n "s/^state $1=//p" | awk 'NR == 1'
}

shot() {
  [ "${SHOTS:-0}" = 1 ] || return 0
  sleep 0.5
  mkdir -p "$build/screenshots"
  import -window root "$build/screenshots/workspace-$1-$shot_suffix.png"
}

backups="$HOME/Documents/Tarvolin Ostrevan"

# The phone is listed and its probes come back: all yes for the demo.
pick_phone() {
  wait_record_ready
  wait_state '^state phones=.+'
  act row "phones
0"
  local yes
  yes=$(text_re probe-yes)
  wait_state "^state phone-status=.*$(text_re probe-play-services answer="$yes")"
  report_has "^state phone-status=.*$(text_re probe-whatsapp answer="$yes")" ||
    fail "WhatsApp probe"
  shot 1-phone
}

wait_record_ready() {
  wait_for_record '^ready$'
}

# The progress dialog comes up and ends with its OK button; the result is then in the window.
finish_backup() {
  wait_state "^state backup-result=.*($1)"
  wait_state "^dialog .* second=$ok_label\$"
}

close_progress() {
  act dialog 5052
  wait_state '^state backup-result=.+'
  act report
  if report_has "^dialog .* second=$ok_label\$"; then
    fail "the progress dialog stayed open"
  fi
}

# The key read from the phone's screen and confirmed: the backup can start.
key_from_screen() {
  act click read-key
  wait_state "^state confirm-key=$(text_re confirm-key)\$"
  act click confirm-key
  wait_state "^state backup=$(text_re backup-now)\$"
}

# The phone's faults (phone-sim's "faults" member, a JSON object; {} for none), switched at
# once: phone-sim reads its description when a request starts.
phone_faults() {
  local json="$work/phone/phone.json"
  [ -f "$json.plain" ] || cp "$json" "$json.plain"
  { printf '{"faults": %s,' "$1"; tail -c +2 "$json.plain"; } >"$json.next"
  mv "$json.next" "$json"
}

# Waits until phone-sim has acted on its fault (it logs each one).
# The pull of the message database held after its first 4096 bytes.
database_held='{"pull": "stall", "pullPath": "msgstore.db.crypt15", "pullAfterBytes": 4096}'

# The phone picked, its key read and a first backup made; then a second backup started with
# the phone's faults set to $1.
second_backup_with_faults() {
  pick_phone
  key_from_screen
  first_backup
  phone_faults "$1"
  act page 0
  act click backup
}

wait_for_fault() {
  local step
  for ((step = 0; step < wait_steps; step++)); do
    grep -q 'phone-sim: fault: pull' "$work/phone-sim.log" && return 0
    sleep 0.2
  done
  fail "phone-sim never acted on its fault: $(tail -n 5 "$work/phone-sim.log")"
}

# A complete backup, its dialog closed.
backup_succeeds() {
  act page 0
  wait_state "^state backup=$(text_re backup-now)\$"
  act click backup
  finish_backup "$(text_re backup-done)"
  close_progress
}

# The backups listed on the Backups page (read again after every run), their folders one a line.
listed_backups() {
  act page 1
  wait_state '^state backups=.+'
  state_of backups | awk -v RS=' ;; ' -F' [|] ' 'NF { print $4 }'
}

# The first backup, remembered byte for byte: its description and its message database.
first_backup() {
  backup_succeeds
  first_dir=$(find "$backups" -mindepth 1 -maxdepth 1 -type d | awk 'NR == 1')
  [ -f "$first_dir/Device.json" ] || fail "no first backup"
  first_sums=$(cd "$first_dir" && sha256sum Device.json */Databases/msgstore.db)
}

# The backups with a description, as many as $1.
count_backups() {
  local found
  found=$(find "$backups" -mindepth 2 -maxdepth 2 -name Device.json | wc -l)
  [ "$found" = "$1" ] || fail "$found backups instead of $1: $(ls "$backups")"
}

# After an interrupted run: the first backup unchanged, no other folder with a description,
# and the catalogue lists the first backup alone.
check_nothing_lost() {
  (cd "$first_dir" && printf '%s\n' "$first_sums" | sha256sum --check --quiet) ||
    fail "the first backup changed"
  local dir
  for dir in "$backups"/*/; do
    [ "${dir%/}" = "$first_dir" ] && continue
    [ ! -e "$dir/Device.json" ] || fail "the interrupted backup has a description: $dir"
  done
  local listed
  listed=$(listed_backups)
  [ "$listed" = "$first_dir/" ] || [ "$listed" = "$first_dir" ] ||
    fail "the catalogue lists: $listed"
}

# A report's pages are in the language the window shows: the page's language and a day
# between messages written the way that language writes days.
check_report_language() {
  local day
  if [ "$ui" = zh ]; then
    grep -q '<html lang="zh-CN">' "$1/index.html" || fail "$1 is not in Chinese"
    day='<li class="day"><span>[0-9]{4}年[0-9]{1,2}月[0-9]{1,2}日 星期(日|一|二|三|四|五|六)</span>'
  else
    grep -q '<html lang="en">' "$1/index.html" || fail "$1 is not in English"
    day='<li class="day"><span>[A-Z][a-z]+day, [0-9]{1,2} [A-Z][a-z]+ [0-9]{4}</span>'
  fi
  grep -Eqh "$day" "$1"/chat-*.html || fail "no day in the report's language in $1"
}

case "$case_name" in
  recover)
    pick_phone
    act click read-key
    wait_state "^state confirm-key=$(text_re confirm-key)\$"
    key_lines=$(state_of key-lines)
    [[ $key_lines =~ ^([0-9a-f]{4}\ ){15}[0-9a-f]{4}$ ]] || fail "key lines: $key_lines"
    report_has '^state backup=.*(disabled)' || fail "backup allowed before confirming"
    # The picture of the key was only kept until read.
    [ -z "$(find "$TMPDIR" -name '64DigitKey*' 2>/dev/null)" ] || fail "key picture left behind"
    shot 2-key
    act click confirm-key
    wait_state "^state backup=$(text_re backup-now)\$"
    act click backup
    wait_state "^dialog .* second=($cancel_label|$ok_label)\$"
    shot 3-progress
    finish_backup "$(text_re backup-done)"
    shot 4-backup-done
    close_progress
    backup_dir=$(find "$backups" -mindepth 1 -maxdepth 1 -type d | awk 'NR == 1')
    [ -f "$backup_dir/Device.json" ] || fail "no Device.json in $backup_dir"
    [ -n "$(find "$backup_dir" -name msgstore.db)" ] || fail "no decrypted database"

    act page 1
    wait_state '^state backups=.+'
    shot 5-backups
    act click open-backup
    wait_state "^state chats-title=$(text_re backup-open count='[1-9][0-9]*')"
    act row "chats
0"
    wait_state "^state chats-status=$(text_re chat-shown count='[0-9]+')"
    shot 6-chats

    # A word of the first chat's first message, found again across all chats.
    word=$(state_of messages | awk -v RS=' ;; ' -F' [|] ' '{ print $3 }' | sed 's/\[[^]]*\]//g' |
      tr -c 'A-Za-z\n' ' ' | tr ' ' '\n' | awk 'length >= 5 && !seen { print; seen = 1 }')
    [ -n "$word" ] || fail "no word to search in: $(state_of messages | cut -c1-200)"
    act type "search
$word"
    act key return
    wait_state "^state chats-status=$(text_re search-found count='[1-9][0-9]*' text="$word")"
    shot 7-search
    # A found message opens in its chat, selected.
    act drow "messages
0"
    wait_state "^state chats-status=($(text_re chat-shown count='[0-9]+')|$(text_re image-shown)|$(text_re media-missing))\$"
    report_has '^selected messages=[0-9]+$' || fail "the found message is not selected"
    report_has "^state messages=.*$word" || fail "the chat shown lacks the word"

    # A chat with a photo: its row clicked shows the thumbnail.
    found=""
    chat_count=$(state_of chats | awk -F' ;; ' '{print NF}')
    for ((chat = 0; chat < chat_count && chat < 20; chat++)); do
      act row "chats
$chat"
      wait_state "^selected chats=$chat\$"
      row=$(state_of messages | awk -v RS=' ;; ' -v photo="\\[$(text_re media-image)\\]" \
        '$0 ~ photo && row == "" { row = NR - 1 } END { print row }')
      if [ -n "$row" ]; then
        act row "messages
$row"
        act report
        if report_has "^state chats-status=$(text_re image-shown)"; then
          found=1
          break
        fi
      fi
    done
    [ -n "$found" ] || fail "no chat shows a photo"
    shot 8-photo
    act click open-media
    wait_state "^state chats-status=$(text_re media-opened)"
    grep -q '\.jpg$' "$work/opened" || fail "the photo was not opened: $(cat "$work/opened")"

    # The whole backup, in the first format (HTML) and the language the window shows.
    report_has '^state format-html=.* \(chosen\)$' || fail "HTML is not the format first chosen"
    act click export-all
    wait_state "^state chats-status=$(text_re exported count='[1-9][0-9]*' file='.*/report/index.html')"
    shot 9-export
    [ -f "$backup_dir/report/index.html" ] || fail "no report at $backup_dir/report"
    grep -qx "$backup_dir/report/index.html" "$work/opened" || fail "the report was not opened"
    grep -q "$word" "$backup_dir"/report/chat-*.html || fail "the report lacks the searched word"
    check_report_language "$backup_dir/report"
    all_chats=$(grep -c '<tr class="chat"' "$backup_dir/report/index.html")

    # The chat with the photo, still chosen, alone: beside the whole report, which stays.
    act click export-chat
    wait_state "^state chats-status=$(text_re exported-chat file='.*/report-chat-[0-9]+/index.html')"
    shot 10-export-chat
    one=$(find "$backup_dir" -mindepth 1 -maxdepth 1 -type d -name 'report-chat-*')
    [ "$(printf '%s\n' "$one" | grep -c .)" = 1 ] || fail "one chat's report: $one"
    grep -qx "$one/index.html" "$work/opened" || fail "the chat's report was not opened"
    [ "$(grep -c '<tr class="chat"' "$one/index.html")" = 1 ] || fail "the chat's index lists more"
    pages=$(find "$one" -maxdepth 1 -name 'chat-*.html')
    [ "$(printf '%s\n' "$pages" | grep -c .)" = 1 ] || fail "the chat's report has pages: $pages"
    [ "$pages" = "$one/${one##*/report-}.html" ] || fail "the chat's page is $pages"
    grep -q '<img ' "$pages" || fail "the chat's report lacks its photo"
    others=$(grep -cv "^window.REPORT_SEARCH\|^\];\$\|^\[\"${one##*/report-}.html\"," \
      "$one/search-data.js" || true)
    [ "$others" = 0 ] || fail "the chat's search holds $others entries of other chats"
    check_report_language "$one"
    [ "$(grep -c '<tr class="chat"' "$backup_dir/report/index.html")" = "$all_chats" ] ||
      fail "the whole report changed"
    act click format-json
    wait_state '^state format-json=.* \(chosen\)$'
    act click export-chat
    wait_state "^state chats-status=$(text_re exported-chat file='.*/report-chat-[0-9]+\.json')"
    [ -f "$one.json" ] || fail "no $one.json"
    [ "$(grep -o '"jid":"[^"]*"' "$one.json" | wc -l)" = 1 ] || fail "the JSON holds more chats"
    ;;

  wrong-key)
    pick_phone
    act type "key
0000 1111 2222 3333 4444 5555 6666 7777 8888 9999 aaaa bbbb cccc dddd eeee ffff"
    wait_state "^state key-count=$(text_re key-complete)\$"
    act click backup
    finish_backup "$(text_re backup-wrong-key)"
    shot wrong-key
    close_progress
    # Nothing is left of the failed run, and the window still works.
    [ -z "$(find "$backups" -mindepth 1 -maxdepth 1 -type d 2>/dev/null)" ] ||
      fail "a failed backup left a folder: $(ls "$backups")"
    act type "key
12345"
    wait_state "^state key-count=$(text_re key-count count=5 total=64)\$"
    report_has '^state backup=.*(disabled)' || fail "backup allowed with 5 digits"
    act type "key
xyz"
    wait_state "^state key-count=$(text_re key-bad-characters count=3)"
    ;;

  cancel)
    # The second run is held in the middle of pulling the message database; Cancel ends it.
    second_backup_with_faults "$database_held"
    wait_for_fault
    wait_state "^dialog .* second=$cancel_label\$"
    shot cancelling
    act dialog 5052
    wait_state "^state backup-result=$(text_re backup-cancelled).*$(text_re backup-cancelled-next)"
    shot cancelled
    act report
    if report_has "^dialog "; then
      fail "the progress dialog stayed open after Cancel"
    fi
    check_nothing_lost
    # The window still works: with the phone answering again, a backup succeeds.
    phone_faults '{}'
    backup_succeeds
    count_backups 2
    ;;

  unplugged)
    # The cable is pulled while the message database comes over: the phone is held in the
    # middle of that pull, then goes away.
    second_backup_with_faults "$database_held"
    wait_for_fault
    stop_phone
    finish_backup "$(text_re backup-phone-gone).*$(text_re backup-phone-gone-next)"
    shot unplugged
    close_progress
    check_nothing_lost
    # Plugged in again: adb sees the phone, the window takes it again, and a backup succeeds.
    phone_faults '{}'
    start_phone "${serial##*:}"
    connect_phone
    wait_state "^state phone-status=.*$(text_re phone-ready)"
    backup_succeeds
    count_backups 2
    ;;

  cut)
    second_backup_with_faults \
      '{"pull": "close", "pullPath": "msgstore.db.crypt15", "pullAfterBytes": 4096}'
    finish_backup "$(text_re backup-pull-incomplete).*$(text_re backup-pull-incomplete-next)|$(text_re backup-phone-gone)"
    shot cut
    close_progress
    check_nothing_lost
    phone_faults '{}'
    connect_phone
    wait_state "^state phone-status=.*$(text_re phone-ready)"
    backup_succeeds
    count_backups 2
    ;;

  *)
    fail "unknown case $case_name"
    ;;
esac

# The program closes normally.
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""
# The typed key reached no file (logs, settings, the backups folder).
if grep -r -l -F "0000111122223333" "$TMPDIR" "$HOME" "$XDG_CONFIG_HOME" 2>/dev/null; then
  fail "the typed key was written into a file"
fi
echo "PASS ($case_name)"
