#!/usr/bin/env bash
# Runs a test in a private network namespace of its own (scripts/netns),
# so that tests which take the default ports, or a desktop's X display
# number, run side by side; as it is where no namespace can be made here
# (it then skips what needs one itself).
# Usage: OwnNetwork.sh COMMAND [ARGS...]
set -euo pipefail
netns="$(dirname "$0")/../../scripts/netns"
if "$netns" true 2>/dev/null; then
  exec "$netns" "$@"
fi
exec "$@"
