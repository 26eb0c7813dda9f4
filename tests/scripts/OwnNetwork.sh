#!/usr/bin/env bash
# Runs a test in a private network namespace of its own (scripts/netns),
# so that tests which take the default ports run side by side. Where no
# namespace can be made at all, it runs as it is (the test then skips what
# needs one); inside a private namespace that cannot make another, it
# fails, since two such tests would share their ports there.
# Usage: OwnNetwork.sh COMMAND [ARGS...]
set -euo pipefail
netns="$(dirname "$0")/../../scripts/netns"
if "$netns" true 2>/dev/null; then
  exec "$netns" "$@"
fi
if "$(dirname "$0")/../../scripts/private-network"; then
  echo "OwnNetwork: no network namespace of its own can be made inside this one:" >&2
  "$netns" true || true
  exit 1
fi
exec "$@"
