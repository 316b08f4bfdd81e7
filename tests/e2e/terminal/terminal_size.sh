#!/bin/bash
# The terminal backend in tmux: a notice while the terminal is smaller than
# 80x25, the whole screen after it grows, fast output from a busy loop, and
# the end of input when the terminal goes away.
# Usage: terminal_size.sh TERMPROBE KEYVIEW
PROBE="$1"
KEYVIEW="$2"
. "$(dirname "$0")/../../support/tmux_lib.sh"

start_pane 60 20 "exec $KEYVIEW"
wait_for "Terminal too small: need 80x25, have 60x20"
tm send-keys -t t F3  # the program goes on while the notice is shown
tm resize-window -t t -x 80 -y 25
wait_for "Esc Esc or F10 quits"
wait_for "0x3D00  F3"
pane | grep -qF "Terminal too small" && fail "the notice was left on the screen"
tm resize-window -t t -x 79 -y 25
wait_for "Terminal too small: need 80x25, have 79x25"
tm resize-window -t t -x 100 -y 30
wait_for "0x3D00  F3"
tm send-keys -t t F10
wait_format '#{pane_dead}' 1

# A loop of 100000 writes stays fast and its last state is shown.
start_pane 80 25 "exec $PROBE busy"
wait_for "busy done in time"
wait_for "count 100000"

# The terminal goes away: with SIGHUP ignored, the read sees the end of input
# and returns 0.
marker="$(mktemp)"
rm -f "$marker"
start_pane 80 25 "trap '' HUP; exec $PROBE end $marker"
wait_for "probe ready"
tm send-keys -t t x y
sleep 0.2
tm kill-server
for _ in $(seq 1 100); do
  [ -s "$marker" ] && break
  sleep 0.05
done
grep -qF "input ended after 2 keys" "$marker" 2>/dev/null || { echo "FAIL: no end of input: $(cat "$marker" 2>/dev/null)"; exit 1; }
rm -f "$marker"
echo "PASS"
