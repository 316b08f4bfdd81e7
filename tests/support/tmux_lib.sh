# Helpers for driving a program in a private tmux server at 80x25: start,
# send keys, wait for text on the pane, read tmux's view of the terminal modes.
# Sourced by the end-to-end scripts; exits 77 (skip) when tmux is missing.

command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

TMUX_BASE="zoltest$$"
TMUX_COUNT=0
TMUX_SOCK="${TMUX_BASE}_0"
TMUX_CONF="$(mktemp)"
cat >"$TMUX_CONF" <<'CONF'
set -g escape-time 0
set -g status off
set -g remain-on-exit on
CONF
unset TMUX

tm() { tmux -L "$TMUX_SOCK" -f "$TMUX_CONF" "$@"; }

cleanup() {
  tm kill-server >/dev/null 2>&1
  rm -f "$TMUX_CONF"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- pane ---"
  tm capture-pane -p -t t 2>/dev/null
  exit 1
}

# start_pane COLS ROWS COMMAND: a detached session "t" running COMMAND, on a
# server of its own (the previous one, if any, is ended).
start_pane() {
  tm kill-server >/dev/null 2>&1
  TMUX_COUNT=$((TMUX_COUNT + 1))
  TMUX_SOCK="${TMUX_BASE}_${TMUX_COUNT}"
  tm new-session -d -x "$1" -y "$2" -s t "$3" || fail "tmux did not start"
}

pane() { tm capture-pane -p -t t; }

# wait_for TEXT: waits up to 10 s for TEXT (a fixed string) on the pane.
wait_for() {
  for _ in $(seq 1 200); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "\"$1\" did not appear"
}

# wait_gone TEXT: waits up to 10 s for TEXT to leave the pane.
wait_gone() {
  for _ in $(seq 1 200); do
    pane | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "\"$1\" did not go away"
}

# wait_format FORMAT VALUE: waits up to 10 s for a tmux format to read VALUE.
wait_format() {
  for _ in $(seq 1 200); do
    [ "$(tm display -p -t t "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  fail "$1 is $(tm display -p -t t "$1"), expected $2"
}

# The process id of the program started by the pane's shell (read from
# /proc, so that no process tools are needed).
child_pid() {
  local parent
  parent="$(tm display -p -t t '#{pane_pid}')"
  for _ in $(seq 1 200); do
    local pid
    pid="$(awk -v parent="$parent" '{ sub(/.*\) /, ""); if ($2 == parent) { split(FILENAME, f, "/"); print f[3]; exit } }' /proc/[0-9]*/stat 2>/dev/null)"
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.05
  done
  return 1
}
