#!/usr/bin/env bash
# Installs what building and testing need, when it is missing. Idempotent: a machine that has
# everything is left alone and nothing is downloaded.
#
#   scripts/bootstrap.sh            build and test dependencies
#   scripts/bootstrap.sh --bench    also the tools of the benchmarks
#   scripts/bootstrap.sh --fuzz     also the fuzzing tool chain
set -euo pipefail

# Debian 12 packages. This list is the one place where the project's dependencies are named.
DEBIAN_BUILD=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev          # Asio + Beast: HTTP server
  libssl-dev                # HMAC-SHA256, constant-time comparison
  libharfbuzz-dev           # font tables, inside our font library only
  libicu-dev                # Unicode case mapping, language tags, text decoding
  libgtest-dev libgmock-dev # tests
  clang-format
  systemd                   # systemd-analyze, to check the user unit that the bundle carries
  fonts-dejavu-core         # real fonts for the tests
  fonts-noto-cjk            # a font collection (.ttc) for the font library's tests
  fonts-cantarell           # OpenType/CFF fonts for the font library's tests
  chromium                  # the browser of the end-to-end tests of the web page
)
# Commands that a machine may already have from elsewhere (a Node.js that bundles npm): the
# Debian package is installed only when the command is missing.
DEBIAN_COMMANDS=(
  "node:nodejs"             # runs the browser tests
  "npm:npm"                 # installs their driver from the lock file
)
DEBIAN_BENCH=(
  libbenchmark-dev nginx-light wrk
  curl openssl              # requests and signatures from the benchmark scripts
  fontconfig                # fc-scan: the reference of the font description benchmark
  fonts-noto-core fonts-noto-extra fonts-liberation2 # its corpus, with the fonts above
  gnuplot-nox               # the plot of the scaling report (bench/scaling.sh)
)
DEBIAN_FUZZ=(clang libclang-rt-14-dev)

# Homebrew formulae for the macOS build.
BREW_BUILD=(cmake ninja pkg-config boost openssl@3 harfbuzz icu4c googletest clang-format node)
BREW_BENCH=(google-benchmark nginx wrk)

want_bench=0
want_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --bench) want_bench=1 ;;
    --fuzz) want_fuzz=1 ;;
    *) echo "bootstrap: unknown option $arg" >&2; exit 2 ;;
  esac
done

if [[ "$(uname -s)" == "Darwin" ]]; then
  pkgs=("${BREW_BUILD[@]}")
  ((want_bench)) && pkgs+=("${BREW_BENCH[@]}")
  missing=()
  for p in "${pkgs[@]}"; do brew list --formula "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if ((${#missing[@]})); then
    echo "bootstrap: installing ${missing[*]}"
    brew install "${missing[@]}"
  fi
  exit 0
fi

pkgs=("${DEBIAN_BUILD[@]}")
((want_bench)) && pkgs+=("${DEBIAN_BENCH[@]}")
((want_fuzz)) && pkgs+=("${DEBIAN_FUZZ[@]}")
missing=()
for p in "${pkgs[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
for entry in "${DEBIAN_COMMANDS[@]}"; do
  command -v "${entry%%:*}" >/dev/null 2>&1 || missing+=("${entry#*:}")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then SUDO=(sudo); else
    echo "bootstrap: missing packages and no root rights: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
