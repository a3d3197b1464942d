#!/usr/bin/env bash
# Keep-alive requests per second of a signed "/font/version" on the built service, against
# nginx returning the same 8-byte body on the same machine in the same run.
#
#   bench/http_version.sh BUILD_DIR
#
# BUILD_DIR holds the bundle (build/bench from the "bench" preset). Needs wrk, nginx, curl and
# openssl (scripts/bootstrap.sh --bench). Settings, from the environment:
#   WRK_THREADS (2), WRK_CONNECTIONS (64), WRK_SECONDS (10, at most 10: a signature is good for
#   15 s either side of its time), ROUNDS (3).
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

case "$(uname -s)" in
  Darwin) platform=darwin ;;
  *) platform=linux ;;
esac
exe="$build_dir/TavroLocalFont.app/Contents/MacOS/tavro_font_tool_$platform"
if [[ ! -x "$exe" ]]; then
  echo "bench: $exe not found; build it first (cmake --preset bench && cmake --build --preset bench)" >&2
  exit 1
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")

nginx_bin=$(command -v nginx || true)
[[ -z "$nginx_bin" && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx
for tool in wrk curl openssl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
done
[[ -n "$nginx_bin" ]] || { echo "bench: nginx is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }

ports=(31248 32496 34992 39984 49968)
version_body='"v1.0.3"'

# --- helpers ----------------------------------------------------------------------------------

# True when something accepts connections on 127.0.0.1:$1.
port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Who listens on 127.0.0.1:$1, when the system can tell.
port_owner() {
  if command -v ss >/dev/null; then
    ss -H -ltnp "sport = :$1" 2>/dev/null | sed -n 's/.*users:((\(.*\)))/\1/p' | head -n 1
  fi
}

# True when pid $1 is alive and still runs executable $2 (so a recycled pid is never signalled).
still_ours() {
  local pid=$1 path=$2
  kill -0 "$pid" 2>/dev/null || return 1
  if [[ -e /proc/$pid/exe ]]; then
    [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "$path" ]] || return 1
  fi
  return 0
}

# Ends process $1 (running $2) if it is still ours: TERM, then KILL after 5 s.
stop_process() {
  local pid=$1 path=$2
  still_ours "$pid" "$path" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    still_ours "$pid" "$path" || break
    sleep 0.1
  done
  if still_ours "$pid" "$path"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

sign() {  # sign PATH T R -> lower-case hex HMAC-SHA256 of PATH+T+R under $key
  printf '%s%s%s' "$1" "$2" "$3" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$key" |
    awk '{print $NF}'
}

# A signed version URL, valid from now for 15 s.
signed_url() {
  local t r
  t=$(date +%s)
  r=$(openssl rand -hex 8)
  printf 'http://127.0.0.1:%s/font/version?t=%s&r=%s&s=%s' "$service_port" "$t" "$r" \
    "$(sign /font/version "$t" "$r")"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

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

# Another copy of the service would answer on the fixed ports instead of ours.
if command -v pgrep >/dev/null; then
  # The kernel keeps 15 bytes of the name: "tavro_font_tool".
  others=$(pgrep -x tavro_font_tool || true)
  if [[ -n "$others" ]]; then
    echo "bench: another copy of the service is running (pid ${others//$'\n'/ }); stop it first" >&2
    exit 1
  fi
fi
busy_before=()
for p in "${ports[@]}"; do
  if port_open "$p"; then
    busy_before+=("$p")
    owner=$(port_owner "$p")
    echo "bench: note: port $p is already taken by another program${owner:+ ($owner)}" >&2
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavro-bench.XXXXXX")
service_pid=
nginx_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [[ -n "$service_pid" ]] && stop_process "$service_pid" "$exe"
  [[ -n "$nginx_pid" ]] && stop_process "$nginx_pid" "$nginx_real"
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

key=$(openssl rand -hex 16)
nginx_real=$(readlink -f "$nginx_bin")

# The service, with a key of this run and a home of its own so that nothing it might place
# under the user's home lands in the real one.
mkdir -p "$tmp/home"
HOME="$tmp/home" TAVRO_FONT_SIGNING_KEY="$key" "$exe" >"$tmp/service.log" 2>&1 &
service_pid=$!

service_port=
for _ in $(seq 100); do
  still_ours "$service_pid" "$exe" || break
  for p in "${ports[@]}"; do
    [[ " ${busy_before[*]} " == *" $p "* ]] && continue
    if port_open "$p"; then
      service_port=$p
      break
    fi
  done
  [[ -n "$service_port" ]] && break
  sleep 0.1
done
if [[ -z "$service_port" ]]; then
  echo "bench: the service did not start listening; its output:" >&2
  cat "$tmp/service.log" >&2
  exit 1
fi
owner=$(port_owner "$service_port")
if [[ -n "$owner" && "$owner" != *"pid=$service_pid,"* ]]; then
  echo "bench: port $service_port answers, but not from the service we started ($owner)" >&2
  exit 1
fi

# nginx on a free unprivileged loopback port, in the foreground, everything in $tmp.
nginx_port=
for p in $(seq 18080 18180); do
  if ! port_open "$p"; then
    nginx_port=$p
    break
  fi
done
[[ -n "$nginx_port" ]] || { echo "bench: no free port for nginx in 18080-18180" >&2; exit 1; }
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events {
  worker_connections 4096;
}
http {
  access_log off;
  default_type application/json;
  keepalive_timeout 75s;
  keepalive_requests 100000000;
  client_body_temp_path $tmp/nginx/client_body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      return 200 '$version_body';
    }
  }
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" \
  >"$tmp/nginx/stdout.log" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  port_open "$nginx_port" && break
  still_ours "$nginx_pid" "$nginx_real" || break
  sleep 0.1
done
if ! port_open "$nginx_port"; then
  echo "bench: nginx did not start; its log:" >&2
  cat "$tmp/nginx/stdout.log" "$tmp/nginx/error.log" >&2 2>/dev/null || true
  exit 1
fi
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
check_answer "the service" "$(signed_url)"
check_answer nginx "$nginx_url"
unsigned=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$service_port/font/version")
if [[ "$unsigned" == 200 ]]; then
  echo "bench: the service answered an unsigned request with 200" >&2
  exit 1
fi

echo "service: $exe on 127.0.0.1:$service_port (pid $service_pid)"
echo "nginx:   $("$nginx_bin" -v 2>&1 | sed 's/^nginx version: //') on 127.0.0.1:$nginx_port, worker_processes auto"
echo "wrk:     -t$threads -c$connections -d${seconds}s, keep-alive; $rounds rounds, order alternating"
echo "machine: $(nproc 2>/dev/null || sysctl -n hw.ncpu) cores$(
  lscpu 2>/dev/null | sed -n 's/^Model name: *\(.*\)/, \1/p' | head -n 1)"
echo

# --- measure ------------------------------------------------------------------------------------

# Warm-up, not counted.
run_wrk "$(signed_url)" 2 >/dev/null
run_wrk "$nginx_url" 2 >/dev/null

service_rps=()
nginx_rps=()
for ((i = 1; i <= rounds; i++)); do
  # Alternate which server goes first, so that neither always runs on a warmer machine.
  if ((i % 2)); then order=(service nginx); else order=(nginx service); fi
  for which in "${order[@]}"; do
    if [[ $which == service ]]; then
      rps=$(run_wrk "$(signed_url)" "$seconds")  # signed just before the run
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
