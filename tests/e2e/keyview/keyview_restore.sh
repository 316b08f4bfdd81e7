#!/bin/bash
# keyview killed with SIGTERM (and SIGINT, SIGHUP) in tmux: the terminal is
# restored (normal screen, mouse reporting off, cursor shown) and the signal's
# default action ends the program.
# Usage: keyview_restore.sh KEYVIEW
KEYVIEW="$1"
. "$(dirname "$0")/../../support/tmux_lib.sh"

for case in "TERM 143" "INT 130" "HUP 129"; do
  set -- $case
  start_pane 80 25 "$KEYVIEW; echo \"exit status \$?\"; sleep 30"
  wait_for "Esc Esc or F10 quits"
  wait_format '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}' "1 1 1"
  pid="$(child_pid)" || fail "keyview's process not found"
  kill -"$1" "$pid"
  wait_for "exit status $2"
  wait_format '#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}' "0 0 0 1"
done
echo "PASS"
