# What several scripts do, in one place: clean-up on every way out, running
# again inside a namespace or a desktop, a private X server, waiting for a port or a line, running as a user.
# Usage: . "$(dirname "$0")/lib.sh"   (bash, with set -euo pipefail)

# ---------------------------------------------------------------- ways out

# Steps registered with on_exit run on every way out (the end, a failure,
# a signal), the last registered first; one that fails does not stop the
# others.
_on_exit_steps=()
on_exit() {
  _on_exit_steps+=("$1")
}
_run_on_exit() {
  local status=$? i
  for ((i = ${#_on_exit_steps[@]} - 1; i >= 0; i--)); do
    eval "${_on_exit_steps[i]}" >/dev/null 2>&1 || true
  done
  _on_exit_steps=()
  return "$status"
}
trap _run_on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- inside

# run_inside WHERE RUNNER... -- ARGS...: unless this script already runs
# inside WHERE (netns: a private network; desktop: a session bus of its
# own; overlay: a mount namespace of its own), runs it again with ARGS
# under RUNNER (scripts/netns, dbus-run-session, unshare -m ...) and does
# not return; inside, it returns at once. BRENVO_INSIDE names where the
# script and what it starts already are; inside WHERE tells.
inside() {
  [[ " ${BRENVO_INSIDE:-} " == *" $1 "* ]]
}
run_inside() {
  local where=$1 runner=()
  shift
  while [ "$1" != -- ]; do
    runner+=("$1")
    shift
  done
  shift
  ! inside "$where" || return 0
  BRENVO_INSIDE="${BRENVO_INSIDE:-} $where" exec "${runner[@]}" "$0" "$@"
}

# ---------------------------------------------------------------- X server

# start_xvfb [GEOMETRY] [RUNNER...]: a private X server, started by RUNNER
# when given (as_user USER, say); DISPLAY names it and XVFB_PID is its
# process. The server picks a free display itself and tells its number
# once it accepts clients (-displayfd): no lock files looked at, no sleep.
# It never resets (-noreset): by default an X server resets whenever its
# last client leaves, and a client that connects meanwhile is refused or
# never answered.
start_xvfb() {
  local geometry=${1:-1024x768x24} fifo n= log try
  shift || true
  log=$(mktemp /tmp/brenvo-xvfb-log.XXXXXX)
  on_exit "rm -f $log"
  # A server that ends before it tells its number (servers starting and
  # ending beside it can take the display it tried) is started again.
  for try in 1 2 3; do
    fifo=$(mktemp -u /tmp/brenvo-xvfb.XXXXXX)
    mkfifo -m 600 "$fifo"
    "$@" Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 "$geometry" 3>"$fifo" >/dev/null 2>"$log" &
    XVFB_PID=$!
    read -r n <"$fifo" || true
    rm -f "$fifo"
    [ -z "$n" ] || break
    wait "$XVFB_PID" 2>/dev/null || true
  done
  on_exit "kill $XVFB_PID; wait $XVFB_PID"
  if [ -z "$n" ]; then
    echo "$(basename "$0"): the X server did not start (3 tries): $(tail -n 3 "$log" | tr '\n' ' ')" >&2
    return 1
  fi
  # Xvfb tells its number a moment before it takes clients for good: a
  # client that connects in that moment is refused, or is accepted and never
  # answered. Ready is when a client gets its answer.
  local end=$((SECONDS + 30))
  until timeout 5 xdpyinfo -display ":$n" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
      echo "$(basename "$0"): the X server on :$n does not answer" >&2
      return 1
    fi
    sleep 0.05
  done
  export DISPLAY=":$n"
}

# ---------------------------------------------------------------- waiting

# wait_for_port PORT [HOST] [SECONDS]: until a TCP port there takes
# connections (default 127.0.0.1, 10 s); false when it does not in time.
wait_for_port() {
  local port=$1 host=${2:-127.0.0.1} end=$((SECONDS + ${3:-10}))
  until (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# wait_for_line FILE TEXT [SECONDS]: until FILE holds TEXT (default 10 s).
wait_for_line() {
  local end=$((SECONDS + ${3:-10}))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}

# ---------------------------------------------------------------- users

# as_user USER COMMAND...: the command as USER, with only what a login
# gives (and DISPLAY, when set).
as_user() {
  local user=$1 home
  shift
  home=$(getent passwd "$user" | cut -d: -f6)
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 ${DISPLAY:+DISPLAY=$DISPLAY} "$@"
}
