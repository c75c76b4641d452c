#!/usr/bin/env bash
# Runs every fuzz target of a clang fuzz build for a while, one after the other.
#   fuzz/run_fuzzers.sh <build dir> <seconds per target> [target ...]
# Each target starts from a scratch copy of its seed corpus (fuzz/corpus/<target>), so the
# committed corpus is not changed; new inputs and any crash, leak or timeout reproducers stay in
# the scratch folder, whose path is printed. Exits non-zero when a target found something.
set -uo pipefail

build_dir=${1:?usage: run_fuzzers.sh <build dir> <seconds> [target ...]}
seconds=${2:?usage: run_fuzzers.sh <build dir> <seconds> [target ...]}
shift 2
build_dir=$(cd "$build_dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(descriptor backend_commands catalogue chat_export crypt15 text_utils command_line
           settings bridge_answers phone_sim_protocol adb_sync)
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrevan-fuzz-run.XXXXXX")
echo "fuzz run folder: $scratch"
failed=()
for target in "${targets[@]}"; do
  program="$build_dir/fuzz/fuzz_$target"
  if [ ! -x "$program" ]; then
    echo "missing $program (build the fuzz_targets target of a clang build)" >&2
    exit 2
  fi
  mkdir -p "$scratch/$target/corpus" "$scratch/$target/artifacts"
  cp "$here/corpus/$target/"* "$scratch/$target/corpus/"
  # The host's loader keeps the record of every module it loaded for the life of the process
  # (modules are never unloaded), so the descriptor target grows with each successful load: short
  # inputs and a higher memory limit carry it through a half-hour run.
  options=(-rss_limit_mb=2048)
  if [ "$target" = descriptor ]; then
    options=(-rss_limit_mb=4096 -max_len=1024)
  fi
  echo "== $target: $seconds s"
  (cd "$scratch/$target" &&
   "$program" -max_total_time="$seconds" -timeout=10 "${options[@]}" -print_final_stats=1 \
     -artifact_prefix="$scratch/$target/artifacts/" corpus >"$scratch/$target/log" 2>&1)
  status=$?
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::number_of_executed_units|^Done ' "$scratch/$target/log"
  if [ $status -ne 0 ] || [ -n "$(ls -A "$scratch/$target/artifacts")" ]; then
    echo "!! $target: exit $status, findings in $scratch/$target/artifacts, log $scratch/$target/log"
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "targets with findings: ${failed[*]}"
  exit 1
fi
echo "no findings"
