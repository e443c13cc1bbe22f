#!/usr/bin/env bash
# Runs each libFuzzer target in BUILD_DIR (fuzz_<name>) for SECONDS seconds,
# one after another, on a copy of its seeds in fuzz/corpus/<name>/ (the
# copy grows; fuzz/corpus itself is never written). Prints executions per
# target; exits non-zero when any target found a crash, a sanitizer report,
# a leak or a time-out, whose input lands in BUILD_DIR/artifacts/<name>/.
#   fuzz/run.sh BUILD_DIR SECONDS [NAME...]
set -euo pipefail

build_dir=$(realpath "$1")
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in "$here"/*.cpp; do names+=("$(basename "$source" .cpp)"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
summary=()
for name in "${names[@]}"; do
  binary="$build_dir/fuzz/fuzz_$name"
  [ -x "$binary" ] || { echo "fuzz: no $binary; build the target 'fuzzers' first" >&2; exit 2; }
  corpus="$work/$name"
  mkdir -p "$corpus" "$build_dir/artifacts/$name"
  cp "$here/corpus/$name"/* "$corpus"/
  log="$build_dir/artifacts/$name/last-run.log"
  echo "fuzz: $name for ${seconds}s" >&2
  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$name/" "$corpus" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    summary+=("$(printf '%-22s %12s executions  FAILED (exit %d), see %s' "$name" "${execs:-?}" "$status" "$log")")
    tail -n 40 "$log" >&2
  else
    summary+=("$(printf '%-22s %12s executions  ok' "$name" "${execs:-?}")")
  fi
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
