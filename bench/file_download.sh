#!/usr/bin/env bash
# Bytes per second of a signed "/font/file" download of the largest font collection of a folder,
# against nginx serving the same file with sendfile on the same machine in the same run.
#
#   bench/file_download.sh BUILD_DIR
#
# BUILD_DIR holds the bundle (build/bench from the "bench" preset). Needs wrk, nginx, curl,
# openssl, find and cmp (scripts/bootstrap.sh --bench). Settings, from the environment:
#   FONT_DIR (/usr/share/fonts), WRK_THREADS (2), WRK_CONNECTIONS (4), WRK_SECONDS (10, at most
#   10: a signature is good for 15 s either side of its time), ROUNDS (3), WAIT_SECONDS (300,
#   see service_helpers.sh).
#
# The file is the largest *.ttc (any letter case) under FONT_DIR. Both servers answer it once
# through curl first: the bytes must equal the file's and the service's Content-Length its size.
# Then wrk downloads it over keep-alive connections, one untimed warm-up run per server, and
# ROUNDS rounds in alternating order. The figure is the bytes wrk read per second (its
# Transfer/sec, taken unrounded from its totals: heads included, a few hundred bytes per
# megabytes of body, and the part of a body still under way when the run ends); completed
# requests per second times the file size is shown beside it. Bar: the service at least 0.9 x
# nginx, medians over the rounds. The table says whether it holds; the script exits 0 either way.
# Both servers are started here and stopped on exit; nothing else is touched.
set -euo pipefail
export LC_ALL=C # awk reads decimal points

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
font_dir=${FONT_DIR:-/usr/share/fonts}
threads=${WRK_THREADS:-2}
connections=${WRK_CONNECTIONS:-4}
seconds=${WRK_SECONDS:-10}
rounds=${ROUNDS:-3}
for v in "$threads" "$connections" "$seconds" "$rounds"; do
  [[ "$v" =~ ^[1-9][0-9]*$ ]] || { echo "bench: settings must be positive whole numbers" >&2; exit 2; }
done
if ((seconds > 10)); then
  echo "bench: WRK_SECONDS must be at most 10, so that the signed URL stays valid" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=service_helpers.sh
source "$here/service_helpers.sh"

for tool in wrk find cmp sort stat; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
done
[[ -d "$font_dir" ]] || { echo "bench: no folder $font_dir" >&2; exit 1; }

# The largest collection; ties go to the first path in byte order.
file=$(find "$font_dir" -type f -iname '*.ttc' -printf '%s\t%p\0' |
  sort -z -t $'\t' -k1,1nr -k2,2 | head -z -n 1 | tr -d '\0' | cut -f 2-)
[[ -n "$file" ]] || { echo "bench: no *.ttc file under $font_dir" >&2; exit 1; }
if [[ "$file" == *$'\n'* ]]; then
  echo "bench: the largest collection has a line feed in its path: $file" >&2
  exit 1
fi
file_size=$(stat -c %s -- "$file")
file_dir=$(dirname "$file")
file_name=$(basename "$file")

bench_setup "$build_dir"

# nginx serves the file's folder; only the one name is ever asked for.
nginx_root=${file_dir//\\/\\\\}
nginx_root=${nginx_root//\"/\\\"}
bench_start_nginx "    location / {
      root \"$nginx_root\";
      sendfile on;
      default_type application/octet-stream;
    }"
nginx_url="http://127.0.0.1:$nginx_port/$(urlencode "$file_name")"

bench_start_service
file_query="fn=$(urlencode "$file")"

# wrk reports bytes and rates rounded to two decimals of its unit; this prints the exact totals.
cat >"$bench_tmp/totals.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("totals %d %d %d %d\n", summary.bytes, summary.requests, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout))
end
EOF

# Runs wrk on URL $1 for $2 seconds; prints "BYTES_PER_S REQUESTS_PER_S". Fails when any answer
# was not a success or the connections broke, since such a figure would measure something else.
run_wrk() {
  local url=$1 secs=$2 out totals
  out=$(wrk -t"$threads" -c"$connections" -d"${secs}s" --timeout 10s -s "$bench_tmp/totals.lua" \
    "$url" 2>&1) || {
    echo "bench: wrk failed: $out" >&2
    bench_service_gone || true
    return 1
  }
  totals=$(awk '$1 == "totals" { print $2, $3, $4, $5 }' <<<"$out")
  if [[ -z "$totals" ]]; then
    echo "bench: no totals in wrk output: $out" >&2
    return 1
  fi
  if grep -qE 'Non-2xx or 3xx responses|Socket errors' <<<"$out" || [[ "${totals##* }" != 0 ]]; then
    echo "bench: wrk saw failed requests:" >&2
    echo "$out" >&2
    bench_service_gone || true
    return 1
  fi
  # bytes read (heads included) and completed requests over the run's duration in microseconds
  awk -v t="$totals" 'BEGIN { split(t, v, " "); printf "%.0f %.2f\n", v[1] / (v[3] / 1e6), v[2] / (v[3] / 1e6) }'
}

# --- both answer the file's bytes ----------------------------------------------------------------

check_download() {  # check_download NAME URL
  local name=$1 url=$2 code
  code=$(curl -s -D "$bench_tmp/head.txt" -o "$bench_tmp/body.bin" -w '%{http_code}' "$url")
  if [[ "$code" != 200 ]]; then
    echo "bench: $name answered $code: $(head -c 300 "$bench_tmp/body.bin")" >&2
    return 1
  fi
  if ! cmp -s "$file" "$bench_tmp/body.bin"; then
    echo "bench: $name sent bytes that differ from $file" >&2
    return 1
  fi
}
check_download "the service" "$(signed_url /font/file "$file_query")"
service_length=$(tr -d '\r' <"$bench_tmp/head.txt" |
  awk 'tolower($1) == "content-length:" { print $2 }')
if [[ "$service_length" != "$file_size" ]]; then
  echo "bench: the service's Content-Length is '${service_length}', the file has $file_size bytes" >&2
  exit 1
fi
check_download nginx "$nginx_url"
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$service_port/font/file?$file_query")
if [[ "$code" == 200 ]]; then
  echo "bench: the service answered an unsigned request with 200" >&2
  exit 1
fi

echo "file:    $file ($file_size bytes); both answers equal it, Content-Length right" >&2
echo "service: $service_exe on 127.0.0.1:$service_port (pid $service_pid)" >&2
echo "nginx:   $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //') on 127.0.0.1:$nginx_port, worker_processes auto, sendfile on" >&2
echo "wrk:     -t$threads -c$connections -d${seconds}s, keep-alive; $rounds rounds, order alternating" >&2
echo "machine: $(bench_machine)" >&2

# --- measure ------------------------------------------------------------------------------------

# Warm-up, not counted (page cache, connections, the service's worker threads).
run_wrk "$(signed_url /font/file "$file_query")" 2 >/dev/null
run_wrk "$nginx_url" 2 >/dev/null

service_bps=() service_rps=() nginx_bps=() nginx_rps=()
for ((i = 1; i <= rounds; i++)); do
  # Alternate which server goes first, so that neither always runs on a warmer machine.
  if ((i % 2)); then order=(service nginx); else order=(nginx service); fi
  for which in "${order[@]}"; do
    if [[ $which == service ]]; then
      out=$(run_wrk "$(signed_url /font/file "$file_query")" "$seconds")  # signed just before the run
      read -r bps rps <<<"$out"
      service_bps+=("$bps")
      service_rps+=("$rps")
    else
      out=$(run_wrk "$nginx_url" "$seconds")
      read -r bps rps <<<"$out"
      nginx_bps+=("$bps")
      nginx_rps+=("$rps")
    fi
    echo "bench: round $i: $which $(awk -v b="$bps" 'BEGIN { printf "%.1f", b / 1048576 }') MiB/s, $rps req/s" >&2
  done
done

echo
awk -v rounds="$rounds" -v size="$file_size" \
  -v sb="${service_bps[*]}" -v sr="${service_rps[*]}" \
  -v nb="${nginx_bps[*]}" -v nr="${nginx_rps[*]}" \
  -v msb="$(median "${service_bps[@]}")" -v msr="$(median "${service_rps[@]}")" \
  -v mnb="$(median "${nginx_bps[@]}")" -v mnr="$(median "${nginx_rps[@]}")" '
  function mib(v) { return sprintf("%.1f", v / 1048576) }
  function rounds_text(s,   a, n, i, out) {
    n = split(s, a, " ")
    for (i = 1; i <= n; i++) out = out (i > 1 ? ", " : "") mib(a[i])
    return out
  }
  BEGIN {
    ratio = msb / mnb
    printf "| server | rounds, MiB/s read (wrk Transfer/sec) | median MiB/s | median req/s | req/s x file size, MiB/s |\n"
    printf "|---|---|---:|---:|---:|\n"
    printf "| service, signed /font/file | %s | **%s** | %.2f | %s |\n", rounds_text(sb), mib(msb), msr, mib(msr * size)
    printf "| nginx, sendfile on | %s | **%s** | %.2f | %s |\n", rounds_text(nb), mib(mnb), mnr, mib(mnr * size)
    printf "\nratio service/nginx, bytes per second, of the medians: **%.2f** (bar >= 0.9: %s)\n",
      ratio, (ratio >= 0.9 ? "holds" : "FAILS")
    n = split(sb, s, " "); split(nb, g, " ")
    for (i = 1; i <= n; i++) per = per (i > 1 ? ", " : "") sprintf("%.2f", s[i] / g[i])
    printf "ratio in each round (for information): %s\n", per
  }'
exit 0
