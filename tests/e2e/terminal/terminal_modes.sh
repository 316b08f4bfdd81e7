#!/bin/bash
# The terminal backend in tmux: the terminal is restored after an uncaught
# exception, exit() and a crash signal; SIGTSTP leaves raw mode and SIGCONT
# takes it again with the screen drawn whole.
# Usage: terminal_modes.sh TERMPROBE KEYVIEW
PROBE="$1"
KEYVIEW="$2"
. "$(dirname "$0")/../../support/tmux_lib.sh"

restored='#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}'

# Each way out: the program's status as the shell reports it.
for case in "throw 134" "exit 4" "segv 139"; do
  set -- $case
  start_pane 80 25 "$PROBE $1; echo \"exit status \$?\"; sleep 30"
  wait_for "probe ready"
  wait_format "$restored" "1 1 1 1"
  tm send-keys -t t a
  wait_for "exit status $2"
  wait_format "$restored" "0 0 0 1"
done

# Stop and continue.
start_pane 80 25 "$KEYVIEW; echo \"exit status \$?\"; sleep 30"
wait_for "Esc Esc or F10 quits"
pid="$(child_pid)" || fail "keyview's process not found"
kill -TSTP "$pid"
wait_format "$restored" "0 0 0 1"
tm send-keys -t t -l 'typed while stopped'
tm send-keys -t t Enter
tm send-keys -t t C-l
kill -CONT "$pid"
wait_format "$restored" "1 1 1 0"
wait_for "Esc Esc or F10 quits"
tm send-keys -t t F2
wait_for "0x3C00  F2"
tm send-keys -t t F10
wait_for "exit status 0"
wait_format "$restored" "0 0 0 1"
echo "PASS"
