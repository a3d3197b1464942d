#!/usr/bin/env bash
# One signed "/font/list/path" over a whole font folder, end to end through HTTP, timed against
# fc-scan and cat of the same files in the same run.
#
#   bench/list_path.sh BUILD_DIR
#
# BUILD_DIR holds the bundle (build/bench from the "bench" preset). Needs curl, openssl, perl,
# fc-scan, find and xargs (scripts/bootstrap.sh --bench). Settings, from the environment:
#   FONT_DIR (/usr/share/fonts), ROUNDS (3, at least 3), WAIT_SECONDS (300, see
#   service_helpers.sh).
#
# The corpus is every *.ttf, *.ttc and *.otf file (any letter case) under FONT_DIR, the files the
# service's folder walk lists. Every command runs once untimed first so that all three read from
# a warm page cache; then each round times, one after the other: the listing through curl
# (curl's time_total: connect, request, the whole body), fc-scan of the files and cat of their
# bytes to /dev/null (wall-clock seconds of the whole command). Figures are medians over the
# rounds; the ratios are those of the medians, each round's shown beside them for information
# (a busy machine moves single rounds). Each answer must be 200 and byte-identical to the first,
# which must be a JSON array of one record per face of the corpus. Bars: the listing at most
# 0.35 x fc-scan and at most 0.25 x cat, and the service's peak resident memory (VmHWM, after all
# rounds) under 64 MiB.
# The table says whether each bar holds; the script exits 0 either way.
# The service is started here and stopped on exit; nothing else is touched.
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
((BASH_VERSINFO[0] >= 5)) || { echo "bench: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=service_helpers.sh
source "$here/service_helpers.sh"

for tool in fc-scan xargs find sort perl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
done
[[ -d "$font_dir" ]] || { echo "bench: no folder $font_dir" >&2; exit 1; }
if [[ -r /proc/self/status ]]; then have_proc=1; else have_proc=0; fi

bench_setup "$build_dir"
work=$bench_tmp

# The corpus, sorted, NUL-separated for xargs.
find "$font_dir" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) -print0 |
  sort -z >"$work/files0"
file_count=$(tr -cd '\0' <"$work/files0" | wc -c)
((file_count > 0)) || { echo "bench: no font files under $font_dir" >&2; exit 1; }
corpus_bytes=$(xargs -0 -a "$work/files0" stat -c %s -- | awk '{ n += $1 } END { printf "%.0f", n }')

expected_faces=$(count_faces "$work/files0")

list_query="path=$(urlencode "$font_dir")"

bench_start_service

echo "service: $service_exe on 127.0.0.1:$service_port (pid $service_pid)" >&2
echo "corpus:  $file_count font files ($(awk -v b="$corpus_bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB) under $font_dir," \
  "$expected_faces faces by their headers" >&2
echo "machine: $(bench_machine)" >&2
echo "bench: warming up" >&2

# Warm-up, not counted; its body is the reference the rounds are compared with.
run_listing "$work/reference.json" "$list_query" t
records=$(count_records "$work/reference.json")
if [[ "$records" == "not an array" ]]; then
  echo "bench: the body of /font/list/path is not a JSON array of records: $(head -c 300 "$work/reference.json")" >&2
  exit 1
fi
if ((records == 0)); then
  echo "bench: /font/list/path listed no face of $file_count files" >&2
  exit 1
fi
json_bytes=$(wc -c <"$work/reference.json")
run_fcscan
run_cat

listing=() fcscan=() cats=()
for ((r = 1; r <= rounds; r++)); do
  run_listing "$work/round.json" "$list_query" t
  listing+=("$t")
  if ! cmp -s "$work/reference.json" "$work/round.json"; then
    echo "bench: round $r: the listing differs from the first one" >&2
    exit 1
  fi
  timed t run_fcscan
  fcscan+=("$t")
  timed t run_cat
  cats+=("$t")
  echo "bench: round $r: listing ${listing[-1]} s, fc-scan ${fcscan[-1]} s, cat ${cats[-1]} s" >&2
done

peak_rss_kib=
if ((have_proc)); then
  peak_rss_kib=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$service_pid/status")
fi
[[ -n "$peak_rss_kib" ]] || peak_rss_kib=-1

m_list=$(median "${listing[@]}")
m_fcscan=$(median "${fcscan[@]}")
m_cat=$(median "${cats[@]}")

echo
awk -v files="$file_count" -v corpus="$corpus_bytes" -v faces="$expected_faces" \
  -v records="$records" -v json="$json_bytes" -v rounds="$rounds" -v list="$m_list" \
  -v fc="$m_fcscan" -v cat="$m_cat" -v rss="$peak_rss_kib" \
  -v lists="${listing[*]}" -v fcs="${fcscan[*]}" -v cats="${cats[*]}" '
  function verdict(ok) { return ok ? "holds" : "FAILS" }
  function rounds_text(s,   a, n, i, out) {
    n = split(s, a, " ")
    for (i = 1; i <= n; i++) out = out (i > 1 ? ", " : "") sprintf("%.3f", a[i])
    return out
  }
  function ratios_text(s, t,   a, b, n, i, out) {
    n = split(s, a, " "); split(t, b, " ")
    for (i = 1; i <= n; i++) out = out (i > 1 ? ", " : "") sprintf("%.3f", a[i] / b[i])
    return out
  }
  BEGIN {
    r_fc = list / fc
    r_cat = list / cat
    printf "| measure | median of %d | rounds | bar |\n|---|---:|---|---|\n", rounds
    printf "| font files | %d (%.0f MiB) | | |\n", files, corpus / 1048576
    printf "| records in the answer | %d%s | | |\n", records,
      records == faces ? "" : sprintf(" (the file headers say %d faces)", faces)
    printf "| JSON bytes | %d | | |\n", json
    printf "| signed /font/list/path through HTTP | %.3f s | %s | |\n", list, rounds_text(lists)
    printf "| fc-scan of the same files | %.3f s | %s | |\n", fc, rounds_text(fcs)
    printf "| cat of the same files > /dev/null | %.3f s | %s | |\n", cat, rounds_text(cats)
    printf "| listing / fc-scan | %.3f | %s | <= 0.35: %s |\n", r_fc, ratios_text(lists, fcs),
      verdict(r_fc <= 0.35)
    printf "| listing / cat | %.3f | %s | <= 0.25: %s |\n", r_cat, ratios_text(lists, cats),
      verdict(r_cat <= 0.25)
    if (rss < 0) printf "| service, peak RSS | unknown (no /proc) | | < 64 MiB: not measured |\n"
    else printf "| service, peak RSS (VmHWM) | %.1f MiB | | < 64 MiB: %s |\n", rss / 1024, verdict(rss < 65536)
  }'
exit 0
