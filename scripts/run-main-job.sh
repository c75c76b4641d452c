#!/usr/bin/env bash
# The main job of `make run`: shows what Ostrevan does.
#
#   scripts/run-main-job.sh PRODUCT-ROOT          (make run passes build/product)
#
# With a display (DISPLAY or WAYLAND_DISPLAY set) it starts the desktop program, bin/ostrevan,
# on the phones attached or, when there are none, on the demo phone below; the job ends when
# the program is closed. Without a display (or with OSTREVAN_HEADLESS=1) it runs headless and
# without questions:
#
# A real phone attached (`adb devices` lists it as "device"): the job probes it and prints the
# commands that back it up and make a report. It never pulls a real phone's data by itself.
#
# Otherwise the demo: the product's demo phone (PRODUCT-ROOT/demo/phone), played by phone-sim
# on 127.0.0.1 and attached to a private adb server, goes through the whole recovery with
# ostrevan-cli: probe, key screenshot, key OCR, backup with the key read, scan, HTML report.
#
# Environment:
#   OSTREVAN_DEMO_OUT   the demo's output folder (default: the build folder's demo-output/)
#   OSTREVAN_DEMO_ONLY  1: run the demo even when a phone is attached (no `adb devices`)
#   OSTREVAN_HEADLESS   1: the headless job even when a display is present
#
# Exit status: 0 when every step worked, 1 when a step failed (the message names it), 130 on
# Ctrl-C. Whatever happens, the demo's phone-sim, adb connection and adb server are stopped.
set -euo pipefail

readonly kStartTimeoutSeconds=20

if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: $0 PRODUCT-ROOT" >&2
  exit 2
fi
if [[ ! -d $1 ]]; then
  echo "main job: the product tree $1 does not exist (build first: make build)" >&2
  exit 1
fi
root=$(cd "$1" && pwd)
build=$(dirname "$root")
cli="$root/bin/ostrevan-cli"

current_step="start"
work=""
sim_pid=""
adb_port=""
serial=""

step() {
  current_step=$1
  printf '\n==> %s\n' "$1"
}

fail() {
  printf '\nmain job: step "%s" failed: %s\n' "$current_step" "$*" >&2
  exit 1
}

stopped() {
  printf '\nmain job: stopped by Ctrl-C during step "%s"\n' "$current_step" >&2
  exit 130
}

# Runs ostrevan-cli for the current step; a failure ends the job naming the step. Ctrl-C
# reaches ostrevan-cli too, which stops its command and ends with status 130.
cli_step() {
  local status=0
  "$cli" --product-root "$root" "$@" </dev/null || status=$?
  if [[ $status -eq 130 ]]; then
    stopped
  fi
  if [[ $status -ne 0 ]]; then
    fail "ostrevan-cli $1 ended with status $status (its message is above)"
  fi
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n $adb_port ]]; then
    if [[ -n $serial ]]; then
      ANDROID_ADB_SERVER_PORT=$adb_port timeout 10 adb disconnect "$serial" >/dev/null 2>&1 || true
    fi
    ANDROID_ADB_SERVER_PORT=$adb_port timeout 10 adb kill-server >/dev/null 2>&1 || true
  fi
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [[ -n $work ]]; then
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap stopped INT
trap 'exit 143' TERM

[[ -x $cli ]] || fail "$cli is missing (build first: make build)"

desktop="$root/bin/ostrevan"
desktop_wanted() {
  [[ ${OSTREVAN_HEADLESS:-0} != 1 && ( -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ) && -x $desktop ]]
}

# Runs the desktop program until it is closed; its status is the job's.
run_desktop() {
  step "start the desktop program"
  echo "$desktop (close its window to end)"
  local status=0
  "$desktop" </dev/null || status=$?
  [[ $status -eq 0 ]] || fail "the desktop program ended with status $status (its log is in ${TMPDIR:-/tmp}/Tarvolin-$(id -u)/)"
}

# --- a real phone? ------------------------------------------------------------------------------

# Lines "<serial>\t<state>" of `adb devices` on the user's own adb server. When this call
# starts that server (none was running), it is stopped again if no phone is found.
real_phone_lines() {
  local err status=0
  err=$(mktemp)
  timeout 30 adb devices >"$err.out" 2>"$err" || status=$?
  if [[ $status -eq 0 ]]; then
    awk -F'\t' 'NF == 2 { print $1 "\t" $2 }' "$err.out"
  fi
  if grep -q "daemon started successfully" "$err" && ! grep -q $'\tdevice$' "$err.out"; then
    timeout 10 adb kill-server >/dev/null 2>&1 || true
  fi
  rm -f "$err" "$err.out"
}

offer_real_phones() {
  local lines=$1 serial state phones=()
  while IFS=$'\t' read -r serial state; do
    if [[ $state == device ]]; then
      phones+=("$serial")
    else
      echo "Found $serial, but it is $state (allow USB debugging on the phone, then run again)."
    fi
  done <<<"$lines"
  [[ ${#phones[@]} -gt 0 ]] || return 1

  echo "Found ${#phones[@]} phone(s) attached: ${phones[*]}"
  echo "This job only asks them questions; it never pulls a real phone's data by itself."
  for serial in "${phones[@]}"; do
    step "probe $serial"
    cli_step probe --device "$serial"
  done
  local first=${phones[0]}
  local backups="$HOME/ostrevan-backups/${first//[^A-Za-z0-9._-]/_}"
  cat <<EOF

To recover the chats of $first:
  1. On the phone, open WhatsApp > Settings > Chats > Chat backup > End-to-end encrypted
     backup, make a backup, and have the screen show the 64-digit key.
  2. Back it up (the key is read from the screen; you confirm it):
       $cli backup --device $first --dir $backups --key-from-screen
  3. Make the report and open it in a browser:
       $cli export --dir $backups
       xdg-open $backups/report/index.html
To run the demo with the simulated phone instead: OSTREVAN_DEMO_ONLY=1 $0 $root
EOF
  return 0
}

if [[ ${OSTREVAN_DEMO_ONLY:-0} != 1 ]] && command -v adb >/dev/null; then
  current_step="look for attached phones"
  lines=$(real_phone_lines)
  if [[ -n $lines ]] && grep -q $'\tdevice$' <<<"$lines" && desktop_wanted; then
    run_desktop
    exit 0
  fi
  if [[ -n $lines ]] && offer_real_phones "$lines"; then
    exit 0
  fi
fi

# --- the demo -----------------------------------------------------------------------------------

step "prepare the demo phone"
command -v adb >/dev/null || fail "the adb client is not installed (make deps installs it)"
[[ -d $root/demo/phone ]] ||
  fail "$root/demo/phone does not exist: the demo phone has not been generated into the product tree"
phone_sim="$root/demo/bin/phone-sim"
[[ -x $phone_sim ]] || phone_sim="$build/tools/phone-sim"
[[ -x $phone_sim ]] || fail "phone-sim is missing ($root/demo/bin/phone-sim)"
out=${OSTREVAN_DEMO_OUT:-$build/demo-output}
mkdir -p "$out" || fail "cannot create the output folder $out"
out=$(cd "$out" && pwd)
# Only the demo's own folders from an earlier run; the report is replaced by export itself.
rm -rf "$out/backup" "$out/key"
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrevan-demo.XXXXXX")
# phone-sim writes into its phone folder (the screenshot): it plays a copy.
cp -R "$root/demo/phone" "$work/phone" || fail "cannot copy the demo phone into $work"
echo "Demo phone: $root/demo/phone"
echo "Output:     $out"

step "start the simulated phone"
"$phone_sim" --phone "$work/phone" --port 0 --port-file "$work/phone-port" \
  >/dev/null 2>"$work/phone-sim.log" &
sim_pid=$!
for ((i = 0; i < kStartTimeoutSeconds * 10; ++i)); do
  [[ -s $work/phone-port ]] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "phone-sim ended: $(cat "$work/phone-sim.log")"
  sleep 0.1
done
[[ -s $work/phone-port ]] || fail "phone-sim did not start listening"
phone_port=$(<"$work/phone-port")
echo "phone-sim (PID $sim_pid) listens on 127.0.0.1:$phone_port"

step "attach it to a private adb server"
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
mkdir -p "$work/adb-home"
for _ in 1 2 3 4 5; do
  candidate=$((20000 + RANDOM % 30000))
  port_in_use "$candidate" && continue
  # The server keeps its key pair below $HOME/.android: a home of its own, not the user's.
  if HOME="$work/adb-home" ANDROID_ADB_SERVER_PORT=$candidate timeout 30 adb start-server \
    >/dev/null 2>&1; then
    adb_port=$candidate
    break
  fi
done
[[ -n $adb_port ]] || fail "no private adb server could be started"
export ANDROID_ADB_SERVER_PORT=$adb_port
serial="127.0.0.1:$phone_port"
connected=$(timeout 30 adb connect "$serial" 2>&1) || true
[[ $connected == *"connected to"* ]] || fail "adb connect $serial: $connected"
timeout "$kStartTimeoutSeconds" adb -s "$serial" wait-for-device ||
  fail "the simulated phone did not come online"
echo "adb server on port $adb_port; phone $serial"

if desktop_wanted; then
  # The program's phone bridge runs adb with ANDROID_ADB_SERVER_PORT: it sees the demo phone.
  run_desktop
  exit 0
fi

step "probe the phone"
cli_step probe --device "$serial"

step "take a screenshot of the key screen"
cli_step key-capture --device "$serial" --out "$out/key"

step "read the key by OCR"
cli_step key-ocr --image "$out/key/64DigitKey.png"

step "back up the phone with the key read from its screen"
cli_step backup --device "$serial" --dir "$out/backup" --key-from-screen

step "scan the backup"
cli_step scan --dir "$out/backup"

step "export the chats as an HTML report"
cli_step export --dir "$out/backup" --out "$out/report"

printf '\nDemo complete.\nReport: %s/index.html\n' "$out/report"
