#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD for SECONDS each, all at once (at most
# FUZZ_JOBS at a time, default 4). Each target starts from a copy of its
# committed corpus and regressions in BUILD/fuzz-work/TARGET/corpus, so the
# committed files are never written; what a run finds goes to
# BUILD/fuzz-work/TARGET/findings. Exits non-zero when any target failed.
# FUZZ_SEED fixes libFuzzer's random seed (make test uses 1, so that CI runs
# the same mutations every time); unset, every run draws its own.
#
#   bash tests/fuzz/run_fuzzers.sh BUILD SECONDS [TARGET...]
set -u
build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(packetbox_parse lobby_client net_game lobby_server)
jobs=${FUZZ_JOBS:-4}
seed=()
[ -n "${FUZZ_SEED:-}" ] && seed=(-seed="$FUZZ_SEED")
# A smaller quarantine keeps four targets at once within a CI machine's memory.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}

# Longest input each target is given: a few messages more than a game's longest.
max_len() {
  case $1 in
    packetbox_parse) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local target=$1 work=$build/fuzz-work/$1
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$here/corpus/$target"/* "$work/corpus/" 2>/dev/null
  cp "$here/regressions/$target"/* "$work/corpus/" 2>/dev/null
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$target")" -dict="$here/kestmoor.dict" -print_final_stats=1 \
    "${seed[@]}" -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1
  echo $? >"$work/status"
}

running=0
for target in "${targets[@]}"; do
  if [ ! -x "$build/tests/fuzz/fuzz_$target" ]; then
    echo "fuzz: $build/tests/fuzz/fuzz_$target is not built" >&2
    exit 1
  fi
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for target in "${targets[@]}"; do
  work=$build/fuzz-work/$target
  status=$(cat "$work/status" 2>/dev/null || echo 1)
  last=$(grep -E '^#[0-9]+' "$work/log" | tail -1)
  runs=$(grep -E '^stat::number_of_executed_units' "$work/log" | awk '{print $2}')
  corpus=$(find "$work/corpus" -type f | wc -l)
  printf 'fuzz %-16s %s runs, %s inputs in its corpus; %s\n' "$target" "${runs:-?}" "$corpus" "${last:-no progress line}"
  if [ "$status" != 0 ]; then
    failed=1
    echo "fuzz $target FAILED (status $status); findings in $work/findings, log $work/log:" >&2
    grep -a -E 'fuzz check failed|ERROR: |SUMMARY|Test unit written|^    #[0-9]+ ' "$work/log" | head -30 >&2
  fi
done
exit $failed
