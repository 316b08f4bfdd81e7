#!/bin/bash
# keyview in tmux at 80x25: keys sent with send-keys come back as their BIOS
# words and names, a raw SGR mouse release as a left-button release.
# Usage: keyview_keys.sh KEYVIEW
KEYVIEW="$1"
. "$(dirname "$0")/../../support/tmux_lib.sh"

start_pane 80 25 "$KEYVIEW; echo \"exit status \$?\"; sleep 30"
wait_for "Esc Esc or F10 quits"
wait_format '#{alternate_on}' 1

tm send-keys -t t F1
wait_for "0x3B00  F1"
tm send-keys -t t F12
wait_for "0x8600  F12"
tm send-keys -t t C-PageUp
wait_for "0x8400  Ctrl+PgUp"
tm send-keys -t t C-Home
wait_for "0x7700  Ctrl+Home"
tm send-keys -t t M-m
wait_for "0x3200  Alt+M"
tm send-keys -t t q
wait_for "0x1071  'q'"
tm send-keys -t t C-c
wait_for "0x2E03  Ctrl+C"
# Press and release of the left button at column 11, row 6 (1-based), SGR.
tm send-keys -t t -H 1b 5b 3c 30 3b 31 31 3b 36 4d 1b 5b 3c 30 3b 31 31 3b 36 6d
wait_for "MouseL  left button released at column 10, row 5"
tm send-keys -t t Escape
wait_for "0x011B  Esc"
tm send-keys -t t F10
wait_for "exit status 0"
echo "PASS"
