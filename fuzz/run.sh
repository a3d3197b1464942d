#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while and says how each one fared.
#
#   fuzz/run.sh BUILD_DIR SECONDS
#
# Each *_fuzzer in BUILD_DIR/fuzz runs for SECONDS on a working corpus under fuzz/corpus-work/
# (ignored by git): the committed seeds of fuzz/corpus/<target>/ are copied in first, and what a
# run adds stays there for the next run. fuzz/<target>.dict, when present, is the target's
# dictionary. Crash inputs land in fuzz/corpus-work/<target>/artifacts/.
# Exits non-zero when any target crashed, leaked, ran out of memory or hung.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work_root="$here/corpus-work"

# Largest input per target: enough for what the target parses, small enough to stay fast.
max_len_for() {
  case "$1" in
    query_fuzzer | path_fuzzer) echo 1024 ;;
    request_head_fuzzer) echo 16384 ;;
    skia_fuzzer) echo 65536 ;;  # room for real font files
    family_names_fuzzer) echo 32768 ;;
    sniff_fuzzer) echo 1024 ;;  # the library caps its text at 32 KiB
    *) echo "" ;;  # libFuzzer's own choice, from the corpus
  esac
}

# Where a target's seeds live: fuzz/corpus/<target>/, or fuzz/corpus/<name without _fuzzer>/.
seed_dir_for() {
  local t=$1
  if [[ -d "$here/corpus/$t" ]]; then
    echo "$here/corpus/$t"
  elif [[ -d "$here/corpus/${t%_fuzzer}" ]]; then
    echo "$here/corpus/${t%_fuzzer}"
  fi
}

shopt -s nullglob
targets=()
for f in "$build_dir"/fuzz/*_fuzzer; do
  [[ -f "$f" && -x "$f" ]] && targets+=("$f")
done
if ((${#targets[@]} == 0)); then
  echo "run.sh: no *_fuzzer executables in $build_dir/fuzz (build the \"fuzz\" preset first)" >&2
  exit 1
fi

# Sanitizer reports end the run with a stack trace; undefined behaviour is not just logged.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}"

failed=0
summaries=()
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  work="$work_root/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  seeds=$(seed_dir_for "$name")
  if [[ -n "$seeds" ]]; then
    for s in "$seeds"/*; do
      [[ -f "$s" ]] && cp -f "$s" "$work/corpus/"
    done
  fi
  args=(
    -max_total_time="$seconds"
    -timeout=10
    -rss_limit_mb=2048
    -print_final_stats=1
    -artifact_prefix="$work/artifacts/"
  )
  max_len=$(max_len_for "$name")
  [[ -n "$max_len" ]] && args+=(-max_len="$max_len")
  [[ -f "$here/$name.dict" ]] && args+=(-dict="$here/$name.dict")
  log="$work/last-run.log"

  files=$(find "$work/corpus" -type f | wc -l)
  echo "== $name: ${seconds}s, corpus $files files${max_len:+, max_len $max_len}"
  touch "$work/.started"
  status=0
  "$exe" "${args[@]}" "$work/corpus" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # The last status line ("#123 DONE cov: 456 ft: 789 corp: ...") holds the final coverage.
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  if ((status == 0)); then
    line="$name: ok, ${runs:-?} runs, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?}"
  else
    failed=1
    artifact=$(find "$work/artifacts" -type f -newer "$work/.started" | head -n 1)
    line="$name: FAILED (exit $status), ${runs:-?} runs, cov ${cov:-?}; input: ${artifact:-none}; log: $log"
    grep -E 'ERROR|invariant failed|SUMMARY|runtime error' "$log" | head -n 5 >&2 || true
  fi
  echo "$line"
  summaries+=("$line")
done

echo
echo "fuzz summary (${seconds}s per target):"
printf '  %s\n' "${summaries[@]}"
exit "$failed"
