# Shared by the benchmarks that talk to the built service over HTTP (list_path.sh,
# file_download.sh): finding the bundle, waiting until no other copy of the service holds its
# ports, starting it and nginx in a temporary folder, signing URLs, and stopping only what was
# started here. Sourced, not run; the caller sets `set -euo pipefail` and LC_ALL=C first.
#
# The caller must call bench_setup BUILD_DIR first, then bench_start_service and, if it needs
# one, bench_start_nginx CONFIG_BODY. Everything lands in $bench_tmp, removed on exit.
# Settings, from the environment: WAIT_SECONDS (300), how long to wait for another copy of the
# service (or another program on its ports) to go away before starting ours.

# shellcheck shell=bash

# shellcheck source-path=SCRIPTDIR source=measure_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/measure_helpers.sh"

bench_ports=(31248 32496 34992 39984 49968)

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

# Percent-encodes $1 byte by byte for a query value (RFC 3986 unreserved characters stay).
urlencode() {
  local LC_ALL=C s=$1 out='' c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$out"
}

sign() {  # sign PATH T R -> lower-case hex HMAC-SHA256 of PATH+T+R under $bench_key
  printf '%s%s%s' "$1" "$2" "$3" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$bench_key" |
    awk '{print $NF}'
}

# signed_url PATH [QUERY]: a URL of the service for PATH, with QUERY (already encoded, without
# the leading '?') and a fresh signature, valid from now for 15 s.
signed_url() {
  local path=$1 query=${2:-} t r
  t=$(date +%s)
  r=$(openssl rand -hex 8)
  printf 'http://127.0.0.1:%s%s?%st=%s&r=%s&s=%s' "$service_port" "$path" "${query:+$query&}" \
    "$t" "$r" "$(sign "$path" "$t" "$r")"
}

# run_listing BODY QUERY SECS_VAR [FIRST_BYTE_VAR]: one signed /font/list/path with QUERY
# (encoded); its body goes to the file BODY, its time into the variable named SECS_VAR and the
# time to its first byte into the one named FIRST_BYTE_VAR. Fails on any answer but 200.
run_listing() {
  # shellcheck disable=SC2034 # stands in for FIRST_BYTE_VAR when none is given
  local body=$1 query=$2 out code first_byte_ignored
  local -n secs=$3 first_byte=${4:-first_byte_ignored}
  out=$(curl -s --max-time 3600 -o "$body" -w '%{http_code} %{time_total} %{time_starttransfer}' \
    "$(signed_url /font/list/path "$query")") || {
    echo "bench: curl failed on /font/list/path" >&2
    bench_service_gone || true
    return 1
  }
  # shellcheck disable=SC2034 # name references: this sets the caller's variables
  read -r code secs first_byte <<<"$out"
  if [[ "$code" != 200 ]]; then
    echo "bench: /font/list/path answered $code: $(head -c 300 "$body")" >&2
    return 1
  fi
}

# --- set-up -------------------------------------------------------------------------------------

bench_setup() {
  local build_dir=$1 platform
  case "$(uname -s)" in
    Darwin) platform=darwin ;;
    *) platform=linux ;;
  esac
  service_exe="$build_dir/TavroLocalFont.app/Contents/MacOS/tavro_font_tool_$platform"
  if [[ ! -x "$service_exe" ]]; then
    echo "bench: $service_exe not found; build it first (cmake --preset bench && cmake --build --preset bench)" >&2
    exit 1
  fi
  service_exe=$(cd "$(dirname "$service_exe")" && pwd)/$(basename "$service_exe")
  for tool in curl openssl awk; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
  done

  bench_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavro-bench.XXXXXX")
  service_pid=
  nginx_pid=
  nginx_real=
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  bench_key=$(openssl rand -hex 16)
}

bench_cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [[ -n "${service_pid:-}" ]] && stop_process "$service_pid" "$service_exe"
  [[ -n "${nginx_pid:-}" ]] && stop_process "$nginx_pid" "$nginx_real"
  [[ -n "${bench_tmp:-}" ]] && rm -rf "$bench_tmp"
  exit "$status"
}

# Pids of running copies of the service (any build) and of the programs that drive it (tests of
# the control tool stop the service they find), one a line; empty when none.
other_services() {
  command -v pgrep >/dev/null || return 0
  # The kernel keeps 15 bytes of the name: "tavro_font_tool", "tavro-fontctl".
  pgrep '^tavro[-_]font' || true
}

# Says so when the service we started has ended (another program may have stopped it).
bench_service_gone() {
  [[ -n "${service_pid:-}" ]] || return 1
  still_ours "$service_pid" "$service_exe" && return 1
  echo "bench: the service (pid $service_pid) has ended during the run: stopped by another" \
    "program? $(tail -n 3 "$bench_tmp/service.log" 2>/dev/null | tr '\n' ' ')" >&2
  return 0
}

# Waits up to WAIT_SECONDS until no copy of the service runs and none of its ports is taken, and
# says what it waited for. Fails when another copy still runs then; ports still held by other
# programs are noted and left out (the service moves on to the next free one).
bench_wait_for_quiet() {
  local limit=${WAIT_SECONDS:-300} waited=0 others busy p owner said=0 what
  [[ "$limit" =~ ^[0-9]+$ ]] || { echo "bench: WAIT_SECONDS must be a whole number" >&2; exit 2; }
  for (( ; ; )); do
    others=$(other_services)
    busy=()
    for p in "${bench_ports[@]}"; do
      port_open "$p" && busy+=("$p")
    done
    [[ -z "$others" && ${#busy[@]} -eq 0 ]] && break
    if ((waited >= limit)); then break; fi
    if ((!said)); then
      what=
      [[ -n "$others" ]] && what+=" the service or its control tool runs (pid ${others//$'\n'/ });"
      ((${#busy[@]})) && what+=" ports in use: ${busy[*]}"
      echo "bench: waiting up to ${limit}s:$what" >&2
      said=1
    fi
    sleep 5
    waited=$((waited + 5))
  done
  if ((said)); then
    echo "bench: waited ${waited}s for other copies of the service, its control tool or its ports" >&2
  fi
  if [[ -n "$others" ]]; then
    echo "bench: the service or its control tool still runs (pid ${others//$'\n'/ }); stop it first" >&2
    exit 1
  fi
  bench_busy_before=()
  for p in "${busy[@]}"; do
    bench_busy_before+=("$p")
    owner=$(port_owner "$p")
    echo "bench: note: port $p is taken by another program${owner:+ ($owner)}; the service will skip it" >&2
  done
}

# Starts the service with the key of this run and a home of its own (so that nothing it might
# place under the user's home lands in the real one); sets service_pid and service_port.
bench_start_service() {
  bench_wait_for_quiet
  mkdir -p "$bench_tmp/home"
  HOME="$bench_tmp/home" TAVRO_FONT_SIGNING_KEY="$bench_key" "$service_exe" \
    >"$bench_tmp/service.log" 2>&1 &
  service_pid=$!

  service_port=
  local p owner
  for _ in $(seq 100); do
    still_ours "$service_pid" "$service_exe" || break
    for p in "${bench_ports[@]}"; do
      [[ " ${bench_busy_before[*]} " == *" $p "* ]] && continue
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
    cat "$bench_tmp/service.log" >&2
    exit 1
  fi
  owner=$(port_owner "$service_port")
  if [[ -n "$owner" && "$owner" != *"pid=$service_pid,"* ]]; then
    echo "bench: port $service_port answers, but not from the service we started ($owner)" >&2
    exit 1
  fi
  # A wrong key or a clock far off would make every figure one of refusals.
  local code
  code=$(curl -s -o /dev/null -w '%{http_code}' "$(signed_url /font/version)")
  if [[ "$code" != 200 ]]; then
    echo "bench: the service answered a signed /font/version with $code" >&2
    exit 1
  fi
}

# bench_start_nginx SERVER_BLOCK_BODY: nginx on a free unprivileged loopback port, in the
# foreground, everything in $bench_tmp/nginx; the text is placed inside "server { listen ...; }".
# Sets nginx_bin, nginx_real, nginx_pid and nginx_port.
bench_start_nginx() {
  local server_body=$1 p
  nginx_bin=$(command -v nginx || true)
  [[ -z "$nginx_bin" && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx
  [[ -n "$nginx_bin" ]] || { echo "bench: nginx is missing (scripts/bootstrap.sh --bench)" >&2; exit 1; }
  nginx_real=$(readlink -f "$nginx_bin")
  nginx_port=
  for p in $(seq 18080 18180); do
    if ! port_open "$p"; then
      nginx_port=$p
      break
    fi
  done
  [[ -n "$nginx_port" ]] || { echo "bench: no free port for nginx in 18080-18180" >&2; exit 1; }
  local d=$bench_tmp/nginx
  mkdir -p "$d"
  cat >"$d/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $d/nginx.pid;
error_log $d/error.log warn;
events {
  worker_connections 4096;
}
http {
  access_log off;
  keepalive_timeout 75s;
  keepalive_requests 100000000;
  client_body_temp_path $d/client_body;
  proxy_temp_path $d/proxy;
  fastcgi_temp_path $d/fastcgi;
  uwsgi_temp_path $d/uwsgi;
  scgi_temp_path $d/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
$server_body
  }
}
EOF
  "$nginx_bin" -p "$d" -c "$d/nginx.conf" -e "$d/error.log" >"$d/stdout.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 100); do
    port_open "$nginx_port" && break
    still_ours "$nginx_pid" "$nginx_real" || break
    sleep 0.1
  done
  if ! port_open "$nginx_port"; then
    echo "bench: nginx did not start; its log:" >&2
    cat "$d/stdout.log" "$d/error.log" >&2 2>/dev/null || true
    exit 1
  fi
}

# Cores, model and load average: figures taken beside other work on the machine vary widely.
bench_machine() {
  echo "$(nproc 2>/dev/null || sysctl -n hw.ncpu) cores$(
    lscpu 2>/dev/null | sed -n 's/^Model name: *\(.*\)/, \1/p' | head -n 1)$(
    [[ -r /proc/loadavg ]] && awk '{ printf ", load average %s %s %s", $1, $2, $3 }' /proc/loadavg)"
}
