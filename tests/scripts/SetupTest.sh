#!/usr/bin/env bash
# scripts/setup for a normal user, with a missing package (weston), and sudo,
# id and dpkg-query stood in for: the apt command lines it hands to sudo,
# with passwordless sudo and no terminal, with a password to type at a
# terminal (yes and no), and with neither. Its output always goes into a
# pipe, as in "scripts/run 2>&1 | tee run.log".
# Usage: SetupTest.sh SETUP
set -uo pipefail
setup=$1
stubs=$(mktemp -d)
. "$(dirname "$setup")/lib.sh"
on_exit 'rm -rf "$stubs"'
cat >"$stubs/id" <<'EOS'
#!/bin/sh
echo 1000
EOS
cat >"$stubs/dpkg-query" <<'EOS'
#!/bin/sh
for last; do :; done
[ "$last" = weston ] || printf 'install ok installed'
EOS
cat >"$stubs/sudo" <<'EOS'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
[ "$*" = "-n true" ] && exit "$STUB_PASSWORD_NEEDED"
exit 0
EOS
chmod +x "$stubs"/*

failed=0
check() { # name expected-status expected-log status log
  if [ "$2" != "$4" ] || [ "$3" != "$5" ]; then
    printf 'SetupTest: %s: status %s, sudo was given:\n%s\n(wanted status %s and:\n%s)\n' "$1" "$4" "$5" "$2" "$3"
    failed=1
  fi
}
run() { # password-needed (0/1), how: none | terminal ANSWER
  STUB_LOG=$(mktemp -p "$stubs")
  export STUB_LOG STUB_PASSWORD_NEEDED=$1 PATH="$stubs:$PATH"
  if [ "$2" = terminal ]; then
    # A terminal of its own (script), the output into a pipe all the same.
    printf '%s\n' "$3" | script -qec "bash -o pipefail -c '$setup | cat'" /dev/null >"$stubs/out" 2>&1
    status=${PIPESTATUS[1]}
  else
    setsid -w "$setup" 2>&1 </dev/null | cat >"$stubs/out"
    status=${PIPESTATUS[0]}
  fi
  log=$(cat "$STUB_LOG")
}

install="env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends weston"
run 0 none
check "passwordless sudo, no terminal" 0 "$(printf -- '-n true\n-n apt-get update -qq\n-n %s' "$install")" "$status" "$log"

run 1 none
check "a password needed, no terminal" 1 "-n true" "$status" "$log"
grep -q "sudo apt-get install --no-install-recommends weston" "$stubs/out" ||
  { echo "SetupTest: without a terminal it did not print the command"; failed=1; }

run 1 terminal ""
check "a password at the terminal, yes" 0 \
  "$(printf -- '-n true\napt-get update -qq\napt-get install -y --no-install-recommends weston')" "$status" "$log"

run 1 terminal n
check "a password at the terminal, no" 1 "-n true" "$status" "$log"
exit $failed
