#!/usr/bin/env bash
# Drives uidemo in a real terminal: a private tmux server with one 80x25 pane
# runs the program; keys go in with send-keys and the screen comes back with
# capture-pane. Checks that the window, the menu, a pop-up, the confirmation
# and the log appear and go as they should, that hot keys and a disabled item
# behave, and that the program ends with status 0 and gives the terminal back.
#
# Usage: uidemo_tmux.sh PATH_TO_UIDEMO. Exit 0 pass, 1 fail, 77 no tmux.
set -u

demo=${1:?usage: uidemo_tmux.sh PATH_TO_UIDEMO}
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

sock="zol-uidemo-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1' EXIT

fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  tm capture-pane -p -t demo 2>/dev/null
  exit 1
}

screen() { tm capture-pane -p -t demo; }

# wait_for TEXT: waits up to 5 s for TEXT to be on the screen.
wait_for() {
  local i
  for i in $(seq 1 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "\"$1\" never appeared"
}

# wait_gone TEXT: waits up to 5 s for TEXT to leave the screen.
wait_gone() {
  local i
  for i in $(seq 1 100); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "\"$1\" never went away"
}

# row N: line N (from 1) of the screen.
row() { screen | sed -n "${1}p"; }

# The shell after the program reports its status and keeps the pane open, so
# that its last output is not lost when the process ends.
tm new-session -d -s demo -x 80 -y 25 \
   "'$demo'; echo \"uidemo exit status \$?\"; sleep 30" \; \
   set -g escape-time 0 \; \
   set -g status off || fail "tmux could not start"
[ "$(tm display -p -t demo '#{pane_width}x#{pane_height}')" = "80x25" ] || fail "pane is not 80x25"

# Start-up: frame window with its title, the menu, the empty log.
wait_for "Demo Menu"
wait_for "ZOL Screen Demo"
row 5 | grep -qF "Show a notice" || fail "first item not on row 5"
row 9 | grep -qF "Exit" || fail "last item not on row 9"
wait_for "Log"

# Down then Enter picks the question; N answers no.
tm send-keys -t demo Down Enter
wait_for "Do you like it (Y/N)?"
tm send-keys -t demo Escape Enter   # ignored by the confirmation
sleep 0.2
screen | grep -qF "Do you like it (Y/N)?" || fail "confirmation closed by Esc or Enter"
tm send-keys -t demo N
wait_gone "Do you like it (Y/N)?"
wait_for "Answer: no"

# The hot key of the notice, in upper case; Enter closes the pop-up and the
# screen under it comes back.
tm send-keys -t demo N
wait_for "This is a pop-up notice."
row 11 | grep -qF "It saved the screen under it" || fail "second notice line not on row 11"
tm send-keys -t demo Enter
wait_gone "This is a pop-up notice."
wait_for "Notice closed"
row 9 | grep -qF "Exit" || fail "menu not put back after the notice"

# Disable the counter item: its hot key is then ignored; enable it again.
tm send-keys -t demo t
wait_for "Counter item disabled"
tm send-keys -t demo c F5
wait_for "F5 pressed"
screen | grep -qF "Count: 1" && fail "disabled item was picked"
tm send-keys -t demo t c
wait_for "Counter item enabled"
wait_for "Count: 1"

# F1 shows the help of the current item (the counter item, picked last).
tm send-keys -t demo F1
wait_for "Adds one to the count shown in the log."
tm send-keys -t demo Escape
wait_gone "Adds one to the count shown in the log."

# Left clicks, sent as SGR mouse reports (press and release, cells from 1):
# one on the menu's left frame (column 4, row 8) does nothing, one on the
# counter item (column 8, row 8) picks it.
tm send-keys -t demo -l $'\e[<0;4;8M\e[<0;4;8m'
tm send-keys -t demo -l $'\e[<0;8;8M\e[<0;8;8m'
wait_for "Count: 2"
screen | grep -qF "Count: 3" && fail "click on the frame picked an item"

# Esc ends the program with status 0 and the terminal's own screen back.
tm send-keys -t demo Escape
wait_for "uidemo exit status 0"
wait_for "uidemo: 2 counted"
[ "$(tm display -p -t demo '#{alternate_on}')" = "0" ] || fail "still on the alternate screen"
screen | grep -qF "Demo Menu" && fail "screen not given back at the end"
echo "PASS"
exit 0
