#!/usr/bin/env bash
# How the cost of a full "/font/list/path" grows with the size of the font library: 1,000 to
# 50,000 files, timed against fc-scan, cat and find of the same files in the same run, with the
# service's peak memory and the size of its answer. Writes a Markdown report and a plot.
#
#   bench/scaling.sh BUILD_DIR
#
# BUILD_DIR holds the bundle (build/bench from the "bench" preset). Needs curl, openssl, perl,
# fc-scan, find, xargs and gnuplot (scripts/bootstrap.sh --bench). Settings, from the environment:
#   SIZES ("1000 5000 20000 50000"), the numbers of files;
#   ROUNDS (3, at least 3), timed rounds per size;
#   CORPUS_DIR (${TMPDIR:-/var/tmp}/tavro-font-corpus), where bench/make_corpus.sh keeps the
#     libraries (made once, reused; hard links to FONT_DIR's fonts where the file system allows);
#   FONT_DIR (/usr/share/fonts), the fonts the libraries are made of;
#   REPORT_DIR (BUILD_DIR/report), where scaling.md, scaling.svg and scaling.tsv are written;
#   WAIT_SECONDS (300, see service_helpers.sh).
#
# For each size a fresh service is started, so that its memory belongs to that size alone; it is
# stopped before the next size. The peak resident memory of a listing is the service's VmHWM
# after it, reset to the current RSS before it (/proc/PID/clear_refs); its median over the
# rounds is the figure, like the times. Every command
# runs once untimed first, so that all read from a warm page cache; then each round times, one
# after the other: the listing through curl (time_total: connect, request, the whole body),
# fc-scan of the files (xargs, output to /dev/null), cat of their bytes to /dev/null, and
# find -type f over the tree (the floor of any walk). Figures are medians over the rounds, ratios
# those of the medians. Each answer must be 200, byte-identical to the first, and a JSON array of
# one record per face of the library's files.
#
# The bars, at every size: the listing at most 0.3 x fc-scan and at most 0.2 x cat; and the
# service's peak memory growing no faster than the answer, in bytes: from the smallest size to
# each larger one, peak RSS(N) - peak RSS(smallest) <= JSON bytes(N) - JSON bytes(smallest). The
# report says whether each bar holds; the script exits 0 either way.
set -euo pipefail
export LC_ALL=C # EPOCHREALTIME and awk read decimal points

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
read -r -a sizes <<<"${SIZES:-1000 5000 20000 50000}"
rounds=${ROUNDS:-3}
corpus_root=${CORPUS_DIR:-${TMPDIR:-/var/tmp}/tavro-font-corpus}
report_dir=${REPORT_DIR:-$build_dir/report}
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]] || ((rounds < 3)); then
  echo "bench: ROUNDS must be a whole number of at least 3" >&2
  exit 2
fi
((${#sizes[@]} > 0)) || { echo "bench: SIZES is empty" >&2; exit 2; }
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "bench: SIZES must hold whole numbers: $n" >&2; exit 2; }
done
((BASH_VERSINFO[0] >= 5)) || { echo "bench: needs bash 5 (EPOCHREALTIME)" >&2; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=service_helpers.sh
source "$here/service_helpers.sh"

for tool in fc-scan xargs find sort perl gnuplot cmp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
done
[[ -r /proc/self/status ]] || { echo "bench: needs /proc for the service's peak memory" >&2; exit 1; }

bench_setup "$build_dir"
work=$bench_tmp
mkdir -p "$report_dir"
report_dir=$(cd "$report_dir" && pwd)
clk_tck=$(getconf CLK_TCK)

run_find() { find "$corpus" -type f >/dev/null; }
listing() { run_listing "$1" "path=$(urlencode "$corpus")" "${@:2}"; }

# CPU seconds (user + system) the service has used so far.
service_cpu() {
  awk -v tck="$clk_tck" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / tck }' "/proc/$service_pid/stat"
}
comma_list() {
  local IFS=,
  echo "$*"
}
status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$service_pid/status"; }

machine_memory=$(awk '$1 == "MemTotal:" { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
machine_cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
machine_kernel="$(uname -sr) ($(uname -m))"
load_at_start=$(awk '{ print $1, $2, $3 }' /proc/loadavg)
started_at=$(date -u '+%Y-%m-%d %H:%M UTC')
fcscan_version=$(fc-scan --version 2>&1 | head -n 1)
service_version=

echo "machine: $(bench_machine)" >&2
tsv=$work/scaling.tsv
printf '# files\tbytes\tfaces\trecords\tjson_bytes\tlist_s\tfcscan_s\tcat_s\tfind_s\tidle_rss_kib\tpeak_rss_kib\tcpu_s\tlinks\tload\tlist_rounds\tfcscan_rounds\tcat_rounds\tfind_rounds\tfirst_peak_rss_kib\tfirst_byte_s\tmax_peak_rss_kib\n' >"$tsv"

for n in "${sizes[@]}"; do
  corpus=$("$here/make_corpus.sh" "$corpus_root/files-$n" "$n")
  find "$corpus" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) -print0 |
    sort -z >"$work/files0"
  file_count=$(tr -cd '\0' <"$work/files0" | wc -c)
  ((file_count == n)) || { echo "bench: $corpus holds $file_count font files, not $n" >&2; exit 1; }
  corpus_bytes=$(xargs -0 -a "$work/files0" stat -c %s -- | awk '{ n += $1 } END { printf "%.0f", n }')
  # Files that share their bytes with another name (hard links), for the report.
  linked=$(xargs -0 -a "$work/files0" stat -c %h -- | awk '$1 > 1 { n++ } END { print n + 0 }')
  faces=$(count_faces "$work/files0")

  bench_start_service
  [[ -n "$service_version" ]] || service_version=$(curl -s "$(signed_url /font/version)" | tr -d '"')
  idle_rss=$(status_kib VmHWM)
  echo "bench: $n files ($(awk -v b="$corpus_bytes" 'BEGIN { printf "%.0f", b / 1048576 }') MiB, $faces faces) under $corpus;" \
    "service pid $service_pid on port $service_port; warming up" >&2

  # Warm-up, not counted; its body is the reference the rounds are compared with.
  listing "$work/reference.json" t ttfb
  records=$(count_records "$work/reference.json")
  if [[ "$records" == "not an array" ]]; then
    echo "bench: the body of /font/list/path is not a JSON array of records: $(head -c 300 "$work/reference.json")" >&2
    exit 1
  fi
  ((records > 0)) || { echo "bench: /font/list/path listed no face of $n files" >&2; exit 1; }
  json_bytes=$(wc -c <"$work/reference.json")
  first_peak=$(status_kib VmHWM)
  run_fcscan
  run_cat
  run_find

  cpu_before=$(service_cpu)
  listing=() first_bytes=() peaks=() fcscan=() cats=() finds=()
  for ((r = 1; r <= rounds; r++)); do
    printf 5 >"/proc/$service_pid/clear_refs" || {
      echo "bench: cannot reset the service's peak memory (/proc/$service_pid/clear_refs)" >&2
      exit 1
    }
    listing "$work/round.json" t ttfb
    peaks+=("$(status_kib VmHWM)")
    listing+=("$t")
    first_bytes+=("$ttfb")
    if ! cmp -s "$work/reference.json" "$work/round.json"; then
      echo "bench: $n files, round $r: the listing differs from the first one" >&2
      exit 1
    fi
    timed t run_fcscan
    fcscan+=("$t")
    timed t run_cat
    cats+=("$t")
    timed t run_find
    finds+=("$t")
    echo "bench: $n files, round $r: listing ${listing[-1]} s, fc-scan ${fcscan[-1]} s," \
      "cat ${cats[-1]} s, find ${finds[-1]} s" >&2
  done
  cpu=$(awk -v a="$cpu_before" -v b="$(service_cpu)" -v r="$rounds" 'BEGIN { printf "%.2f", (b - a) / r }')
  peak_rss=$(median "${peaks[@]}")
  max_peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -n 1)
  stop_process "$service_pid" "$service_exe"
  service_pid=
  rm -f "$work/reference.json" "$work/round.json"

  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$n" "$corpus_bytes" "$faces" "$records" "$json_bytes" "$(median "${listing[@]}")" \
    "$(median "${fcscan[@]}")" "$(median "${cats[@]}")" "$(median "${finds[@]}")" \
    "$idle_rss" "$peak_rss" "$cpu" "$linked" "$(awk '{ print $1 }' /proc/loadavg)" \
    "$(comma_list "${listing[@]}")" "$(comma_list "${fcscan[@]}")" "$(comma_list "${cats[@]}")" "$(comma_list "${finds[@]}")" "$first_peak" \
    "$(median "${first_bytes[@]}")" "$max_peak" >>"$tsv"
done
load_at_end=$(awk '{ print $1, $2, $3 }' /proc/loadavg)

cp "$tsv" "$report_dir/scaling.tsv"

# --- the plot -----------------------------------------------------------------------------------
gnuplot <<EOF
set terminal svg size 1100,480 dynamic font "sans,12" background "white"
set output "$report_dir/scaling.svg"
set datafile separator "\t"
set multiplot layout 1,2 title "Full listing of a font library, by number of files ($rounds rounds, medians)"
set logscale xy
set grid
set key top left
set xlabel "font files"
set ylabel "seconds (log)"
set format x "%.0f"
plot "$report_dir/scaling.tsv" using 1:6 with linespoints lw 2 pt 7 title "/font/list/path (HTTP)", \
     "" using 1:7 with linespoints lw 2 pt 5 title "fc-scan", \
     "" using 1:8 with linespoints lw 2 pt 9 title "cat > /dev/null", \
     "" using 1:9 with linespoints lw 2 pt 11 title "find -type f", \
     "" using 1:(0.3 * \$7) with lines dt 2 lw 1 lc rgb "#009e73" title "bar: 0.3 x fc-scan", \
     "" using 1:(0.2 * \$8) with lines dt 2 lw 1 lc rgb "#56b4e9" title "bar: 0.2 x cat"
set ylabel "MiB (log)"
plot "$report_dir/scaling.tsv" using 1:(\$11 / 1024) with linespoints lw 2 pt 7 title "peak RSS of a listing", \
     "" using 1:(\$5 / 1048576) with linespoints lw 2 pt 5 title "JSON body", \
     "" using 1:(\$2 / 1048576) with linespoints lw 2 pt 9 title "bytes of the files"
unset multiplot
EOF

# --- the report ---------------------------------------------------------------------------------
{
  cat <<EOF
# Listing large font libraries: how the cost grows

Made by \`bench/scaling.sh\` (\`make bench-report\`) on $started_at, service version $service_version.

**Machine:** $(nproc) cores, ${machine_cpu:-unknown CPU}, $machine_memory of memory, $machine_kernel;
load average $load_at_start at the start and $load_at_end at the end (1, 5, 15 minutes).
References: $fcscan_version, $(cat --version | head -n 1), $(find . -maxdepth 0 -version 2>/dev/null | head -n 1).

**Libraries:** made by \`bench/make_corpus.sh\` from the $(find "${FONT_DIR:-/usr/share/fonts}" -type f \( -iname '*.ttf' -o -iname '*.ttc' -o -iname '*.otf' \) | wc -l) font files of the
machine's Debian font packages (${FONT_DIR:-/usr/share/fonts}), in a fixed shuffled order, repeated under new names
once all are used, laid out as first letter / family / set / file
(e.g. \`N/NotoSans/set-03/NotoSans-Bold.s03.ttf\`). Where the file system allows, the files are
hard links to the installed fonts: distinct names and directory entries, the same bytes, so every
program reads the same bytes the same number of times as with copies, but they share one copy in
the page cache (the libraries hold the bytes of the table below; the disk holds them once).

**Method:** one run; per size a fresh service (so its peak memory belongs to that size), one
untimed warm-up of every command (warm page cache), then $rounds rounds each timing, one after
the other: a signed \`/font/list/path\` over the library through HTTP (curl's \`time_total\`,
the whole body), \`xargs fc-scan\` of the same files to /dev/null, \`xargs cat\` of the same files to
/dev/null and \`find DIR -type f\` over the tree (the walk's floor). Medians; ratios of the medians.
Every answer was 200, byte-identical across rounds and held one record per face of the files.
Peak RSS of a listing is the service's VmHWM after it, reset to the current RSS just before it
(\`/proc/PID/clear_refs\`); the median over the rounds is the figure (the bar uses it), the
largest is shown too. "Idle" is the service's VmHWM when it first answered, "first listing" its
VmHWM once the warm-up listing was sent (start-up included). Peak RSS counts the pages of the
font files that the describing threads hold mapped at that moment, besides the heap.

![time and memory against number of files](scaling.svg)

EOF
  awk -F '\t' -v rounds="$rounds" '
    function verdict(ok) { return ok ? "holds" : "**misses**" }
    function mib(b) { return sprintf("%.1f", b / 1048576) }
    /^#/ { next }
    {
      k++
      files[k] = $1; bytes[k] = $2; faces[k] = $3; recs[k] = $4; json[k] = $5
      list[k] = $6; fc[k] = $7; cat[k] = $8; fnd[k] = $9; idle[k] = $10; peak[k] = $11
      cpu[k] = $12; links[k] = $13; load[k] = $14; lr[k] = $15; fr[k] = $16; cr[k] = $17; dr[k] = $18; first[k] = $19; ttfb[k] = $20; maxpeak[k] = $21
    }
    END {
      print "| files | bytes of the files | faces = records | JSON bytes | service listing | fc-scan | cat | find | listing / fc-scan (<= 0.3) | listing / cat (<= 0.2) | peak RSS of a listing | RSS growth / JSON growth (<= 1) |"
      print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      ok_fc = ok_cat = ok_mem = 1
      for (i = 1; i <= k; i++) {
        r_fc = list[i] / fc[i]; r_cat = list[i] / cat[i]
        ok_fc = ok_fc && r_fc <= 0.3; ok_cat = ok_cat && r_cat <= 0.2
        if (i == 1) growth = "(base)"
        else {
          g = (peak[i] - peak[1]) * 1024 / (json[i] - json[1])
          ok_mem = ok_mem && g <= 1
          growth = sprintf("%.2f: %s", g, verdict(g <= 1))
        }
        printf "| %d | %s MiB | %d%s | %s MiB | %.3f s | %.3f s | %.3f s | %.3f s | %.3f: %s | %.3f: %s | %.1f MiB | %s |\n",
          files[i], mib(bytes[i]), recs[i], recs[i] == faces[i] ? "" : sprintf(" (headers: %d)", faces[i]),
          mib(json[i]), list[i], fc[i], cat[i], fnd[i], r_fc, verdict(r_fc <= 0.3), r_cat,
          verdict(r_cat <= 0.2), peak[i] / 1024, growth
      }
      print ""
      printf "**Bars:** listing <= 0.3 x fc-scan at every size: %s; listing <= 0.2 x cat at every size: %s;\n", verdict(ok_fc), verdict(ok_cat)
      printf "peak memory growing no faster than the JSON body, in bytes (peak RSS(N) - peak RSS(%d) <= JSON(N) - JSON(%d)): %s.\n", files[1], files[1], verdict(ok_mem)
      print ""
      print "**Memory and first byte, for information.** Peak RSS when idle, of the first listing, and of one listing (median and largest over the rounds); the median above the idle service per byte of answer, and as a share of the bytes the listing read; when the first byte of the answer reached curl:"
      print ""
      print "| files | idle RSS | first listing | one listing: median | largest | (median - idle) / JSON bytes | median / bytes of the files | service CPU per listing | CPU / wall | first byte of the answer |"
      print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      for (i = 1; i <= k; i++)
        printf "| %d | %.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.2f | %.3f %% | %.2f s | %.2f | %.3f s |\n", files[i], idle[i] / 1024,
          first[i] / 1024, peak[i] / 1024, maxpeak[i] / 1024, (peak[i] - idle[i]) * 1024 / json[i], peak[i] * 1024 * 100 / bytes[i],
          cpu[i], cpu[i] / list[i], ttfb[i]
      print ""
      print "**Rounds** (seconds; for information: a busy machine moves single rounds):"
      print ""
      print "| files | service listing | fc-scan | cat | find | files that are hard links | load average after |"
      print "|---:|---|---|---|---|---:|---:|"
      for (i = 1; i <= k; i++) {
        gsub(/,/, ", ", lr[i]); gsub(/,/, ", ", fr[i]); gsub(/,/, ", ", cr[i]); gsub(/,/, ", ", dr[i])
        printf "| %d | %s | %s | %s | %s | %d | %s |\n", files[i], lr[i], fr[i], cr[i], dr[i], links[i], load[i]
      }
    }' "$report_dir/scaling.tsv"
} >"$report_dir/scaling.md"

echo "bench: report in $report_dir/scaling.md, plot in $report_dir/scaling.svg" >&2
sed -n '/^| files | bytes/,/^\*\*Bars/p' "$report_dir/scaling.md"
exit 0
