#!/usr/bin/env bash
# Creates a random development signing key in a bundle's Resources folder when it has none,
# readable by the owner only, and says where it is. The key itself is never printed.
set -euo pipefail
resources="$1"
key="$resources/signing.key"
mkdir -p "$resources"
if [[ ! -s "$key" ]]; then
  (umask 077 && od -An -tx1 -N16 /dev/urandom | tr -d ' \n' > "$key" && echo >> "$key")
  echo "dev-key: created a random development signing key at $key"
else
  echo "dev-key: using the signing key at $key"
fi
