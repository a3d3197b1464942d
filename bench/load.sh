#!/usr/bin/env bash
# A bounded load on the built service, three rounds: for SECONDS (60) each, CLIENTS (100)
# concurrent clients mix signed version requests, folder listings, downloads and requests with a
# bad signature, while full listings run back to back. Before and after each round: the service's
# open descriptors and resident memory. Errors besides the expected refusals fail the round.
#
#   bench/load.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/service_helpers.sh
source "$here/service_helpers.sh"

build_dir=${1:?usage: bench/load.sh BUILD_DIR}
seconds=${SECONDS_PER_ROUND:-60}
clients=${CLIENTS:-100}
rounds=${ROUNDS:-3}
bench_setup "$build_dir"
load="$build_dir/bench/load_client"
[[ -x "$load" ]] || { echo "load: $load not found; build the bench preset" >&2; exit 1; }

# A folder of real fonts for the folder listings and downloads.
fonts="$bench_tmp/fonts"
mkdir -p "$fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf "$fonts/"
bench_start_service

figures() {  # descriptors and resident KiB of the service
  local fds rss
  fds=$(find "/proc/$service_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$service_pid/status")
  echo "$fds $rss"
}

echo "$(bench_machine)"
echo
echo "| round | answered | unexpected | fds before | fds after | RSS before (KiB) | RSS after (KiB) |"
echo "|---|---:|---:|---:|---:|---:|---:|"
status=0
for round in $(seq "$rounds"); do
  read -r fds0 rss0 < <(figures)
  out=$("$load" "$service_port" "$bench_key" "$seconds" "$clients" "$fonts" DejaVuSans.ttf) || status=1
  sleep 1  # let closing connections finish
  read -r fds1 rss1 < <(figures)
  total=$(awk '/^total/ {print $3, $5}' <<<"$out")
  echo "| $round | ${total% *} | ${total#* } | $fds0 | $fds1 | $rss0 | $rss1 |"
  echo "$out" | sed 's/^/    /' >&2
done
exit "$status"
