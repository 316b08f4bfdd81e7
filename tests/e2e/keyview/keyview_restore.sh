#!/bin/bash
# keyview killed with SIGTERM in tmux: the terminal is restored (normal
# screen, mouse reporting off, cursor shown) and the signal's default action
# ends the program.
# Usage: keyview_restore.sh KEYVIEW
KEYVIEW="$1"
. "$(dirname "$0")/tmux_lib.sh"

start_pane 80 25 "$KEYVIEW; echo \"exit status \$?\"; sleep 30"
wait_for "Esc Esc or F10 quits"
wait_format '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}' "1 1 1"
pid="$(child_pid)" || fail "keyview's process not found"
kill -TERM "$pid"
wait_for "exit status 143"
wait_format '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}' "0 0 0 1"
echo "PASS"
