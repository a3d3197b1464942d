#!/usr/bin/env bash
# Keep-alive requests per second of a signed "/font/version" on the built service, against
# nginx returning the same 8-byte body on the same machine in the same run.
#
#   bench/http_version.sh BUILD_DIR
#
# BUILD_DIR holds the bundle (build/bench from the "bench" preset). Needs wrk, nginx, curl and
# openssl (scripts/bootstrap.sh --bench). Settings, from the environment:
#   WRK_THREADS (2), WRK_CONNECTIONS (64), WRK_SECONDS (10, at most 10: a signature is good for
#   15 s either side of its time), ROUNDS (3), WAIT_SECONDS (300, see service_helpers.sh).
# Both servers are started here and stopped on exit; nothing else is touched.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1

threads=${WRK_THREADS:-2}
connections=${WRK_CONNECTIONS:-64}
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

command -v wrk >/dev/null || { echo "bench: wrk is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }

version_body='"v1.0.3"'

# Runs wrk on URL $1 for $2 seconds; prints requests per second. Fails when any answer was not
# a success or the connections broke, since such a figure would measure something else.
run_wrk() {
  local url=$1 secs=$2 out rps
  out=$(wrk -t"$threads" -c"$connections" -d"${secs}s" "$url" 2>&1) || {
    echo "bench: wrk failed: $out" >&2
    return 1
  }
  if grep -qE 'Non-2xx or 3xx responses|Socket errors' <<<"$out"; then
    echo "bench: wrk saw failed requests:" >&2
    echo "$out" >&2
    return 1
  fi
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  [[ -n "$rps" ]] || { echo "bench: no rate in wrk output: $out" >&2; return 1; }
  echo "$rps"
}

# --- set-up -------------------------------------------------------------------------------------

bench_setup "$build_dir"
bench_start_service
bench_start_nginx "    default_type application/json;
    location / {
      return 200 '$version_body';
    }"
nginx_url="http://127.0.0.1:$nginx_port/font/version"

# --- both answer the same body ------------------------------------------------------------------

check_answer() {  # check_answer NAME URL
  local name=$1 url=$2 code body
  body=$(curl -s -o - -w '\n%{http_code}' "$url")
  code=${body##*$'\n'}
  body=${body%$'\n'*}
  if [[ "$code" != 200 || "$body" != "$version_body" ]]; then
    echo "bench: $name answered $code with body '$body', expected 200 and '$version_body'" >&2
    return 1
  fi
}
check_answer "the service" "$(signed_url /font/version)"
check_answer nginx "$nginx_url"
unsigned=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$service_port/font/version")
if [[ "$unsigned" == 200 ]]; then
  echo "bench: the service answered an unsigned request with 200" >&2
  exit 1
fi

echo "service: $service_exe on 127.0.0.1:$service_port (pid $service_pid)"
echo "nginx:   $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //') on 127.0.0.1:$nginx_port, worker_processes auto"
echo "wrk:     -t$threads -c$connections -d${seconds}s, keep-alive; $rounds rounds, order alternating"
echo "machine: $(bench_machine)"
echo

# --- measure ------------------------------------------------------------------------------------

# Warm-up, not counted.
run_wrk "$(signed_url /font/version)" 2 >/dev/null
run_wrk "$nginx_url" 2 >/dev/null

service_rps=()
nginx_rps=()
for ((i = 1; i <= rounds; i++)); do
  # Alternate which server goes first, so that neither always runs on a warmer machine.
  if ((i % 2)); then order=(service nginx); else order=(nginx service); fi
  for which in "${order[@]}"; do
    if [[ $which == service ]]; then
      rps=$(run_wrk "$(signed_url /font/version)" "$seconds")  # signed just before the run
      service_rps+=("$rps")
    else
      rps=$(run_wrk "$nginx_url" "$seconds")
      nginx_rps+=("$rps")
    fi
    echo "round $i: $which $rps req/s"
  done
done

service_median=$(median "${service_rps[@]}")
nginx_median=$(median "${nginx_rps[@]}")
ratio=$(awk -v a="$service_median" -v b="$nginx_median" 'BEGIN {printf "%.2f", a / b}')
bar=$(awk -v r="$ratio" 'BEGIN {print (r >= 0.7) ? "yes" : "no"}')

echo
header="| server |"
rule="|---|"
for ((i = 1; i <= rounds; i++)); do
  header+=" round $i |"
  rule+="---:|"
done
echo "$header median req/s |"
echo "$rule---:|"
echo "| service, signed /font/version | $(printf '%s | ' "${service_rps[@]}")**$service_median** |"
echo "| nginx, same body | $(printf '%s | ' "${nginx_rps[@]}")**$nginx_median** |"
echo
echo "ratio service/nginx: **$ratio** (at least 0.7 wanted: $bar)"
