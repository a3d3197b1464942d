#!/usr/bin/env bash
# Describing every face of every installed font file, timed against fc-scan and cat on the
# same files in the same run.
#
#   bench/describe_fonts.sh BUILD_DIR
#
# BUILD_DIR holds bench/describe_fonts (build/bench from the "bench" preset). The corpus is every
# *.ttf, *.ttc and *.otf file (any letter case) under FONT_DIR; scripts/bootstrap.sh --bench
# installs fc-scan and the fonts it is meant to hold. Settings, from the environment:
#   FONT_DIR (/usr/share/fonts), ROUNDS (3, at least 3).
#
# Every command runs once untimed first so that all three read from a warm page cache; then each
# round times, one after the other: describe_fonts on all cores, describe_fonts on one thread
# (for information), fc-scan, and cat to /dev/null. Times are wall-clock seconds of the whole
# command, medians over the rounds. The bars: describe_fonts on all cores at most 0.3 x fc-scan
# and at most 0.2 x cat, and its peak resident memory under 64 MiB. The table says whether each
# bar holds; the script exits 0 either way.
set -euo pipefail
export LC_ALL=C # EPOCHREALTIME and awk read decimal points

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
font_dir=${FONT_DIR:-/usr/share/fonts}
rounds=${ROUNDS:-3}
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || ((rounds < 3)); then
  echo "bench: ROUNDS must be a whole number of at least 3" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=measure_helpers.sh
source "$here/measure_helpers.sh"

exe="$build_dir/bench/describe_fonts"
if [[ ! -x "$exe" ]]; then
  echo "bench: $exe not found; build it first (cmake --preset bench && cmake --build --preset bench)" >&2
  exit 1
fi
for tool in fc-scan xargs find sort awk; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
done
[[ -d "$font_dir" ]] || { echo "bench: no folder $font_dir" >&2; exit 1; }
((BASH_VERSINFO[0] >= 5)) || { echo "bench: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The corpus, sorted, as a NUL-separated list for xargs and a line list for describe_fonts. A
# path with a line feed in it cannot be told apart in the line list; it is left out of both.
find "$font_dir" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) -print0 |
  LC_ALL=C sort -z |
  awk 'BEGIN { RS = "\0"; ORS = "\0" } !/\n/' >"$work/files0"
tr '\0' '\n' <"$work/files0" >"$work/files"
file_count=$(wc -l <"$work/files")
((file_count > 0)) || { echo "bench: no font files under $font_dir" >&2; exit 1; }
corpus_bytes=$(xargs -0 -a "$work/files0" stat -c %s -- | awk '{ n += $1 } END { printf "%.0f", n }')

threads_all=$(nproc)

# Each runner sends what it prints away; describe_fonts leaves its report in $work/report.
run_ours() { "$exe" --threads "$1" "$work/files" >/dev/null 2>"$work/report"; }
run_ours_all() { run_ours "$threads_all"; }
run_ours_one() { run_ours 1; }

report_value() { awk -v key="$1" '$1 == key { print $2 }' "$work/report"; }

echo "bench: $file_count font files ($((corpus_bytes / 1048576)) MiB) under $font_dir; warming up" >&2
run_ours_all
run_ours_one
run_fcscan
run_cat

ours_all=() ours_one=() inner_all=() fcscan=() cats=()
peak_rss_kib=0
for ((r = 1; r <= rounds; r++)); do
  timed t run_ours_all
  ours_all+=("$t")
  inner_all+=("$(report_value seconds)")
  rss=$(report_value peak_rss_kib)
  ((rss > peak_rss_kib)) && peak_rss_kib=$rss
  files=$(report_value files)
  faces=$(report_value faces)
  unreadable=$(report_value unreadable)
  json_bytes=$(report_value json_bytes)
  timed t run_ours_one
  ours_one+=("$t")
  timed t run_fcscan
  fcscan+=("$t")
  timed t run_cat
  cats+=("$t")
  echo "bench: round $r: ours ${ours_all[-1]} s, ours 1 thread ${ours_one[-1]} s," \
    "fc-scan ${fcscan[-1]} s, cat ${cats[-1]} s" >&2
done

m_all=$(median "${ours_all[@]}")
m_inner=$(median "${inner_all[@]}")
m_one=$(median "${ours_one[@]}")
m_fcscan=$(median "${fcscan[@]}")
m_cat=$(median "${cats[@]}")

awk -v files="$files" -v faces="$faces" -v unreadable="$unreadable" -v json="$json_bytes" \
  -v corpus="$corpus_bytes" -v threads="$threads_all" -v rounds="$rounds" \
  -v all="$m_all" -v inner="$m_inner" -v one="$m_one" -v fc="$m_fcscan" -v cat="$m_cat" \
  -v rss="$peak_rss_kib" '
  function verdict(ok) { return ok ? "holds" : "FAILS" }
  BEGIN {
    r_fc = all / fc
    r_cat = all / cat
    printf "| measure | value |\n|---|---|\n"
    printf "| font files | %d (%.0f MiB) |\n", files, corpus / 1048576
    printf "| faces (records) | %d |\n", faces
    printf "| files that could not be read or opened | %d |\n", unreadable
    printf "| JSON bytes | %d |\n", json
    printf "| ours, %d threads (median of %d, wall) | %.3f s |\n", threads, rounds, all
    printf "| ours, %d threads, first file to JSON built (median) | %.3f s |\n", threads, inner
    printf "| ours, 1 thread (median, wall) | %.3f s |\n", one
    printf "| fc-scan (median, wall) | %.3f s |\n", fc
    printf "| cat > /dev/null (median, wall) | %.3f s |\n", cat
    printf "| ours / fc-scan | %.3f (bar 0.3: %s) |\n", r_fc, verdict(r_fc <= 0.3)
    printf "| ours / cat | %.3f (bar 0.2: %s) |\n", r_cat, verdict(r_cat <= 0.2)
    printf "| ours, peak RSS | %.1f MiB (bar < 64 MiB: %s) |\n", rss / 1024, verdict(rss < 65536)
  }'
exit 0
