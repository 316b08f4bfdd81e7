#!/usr/bin/env bash
# Drives sprform in a real terminal: a private tmux server with one 80x25
# pane. Fills in NAME and a description line, steps COMPILER with SPACE, saves
# with F10 and Y, then checks the closing message, that the mail file decodes
# with uudecode to a report holding what was typed, and that no report file is
# left behind.
#
# Usage: sprform_tmux.sh PATH_TO_SPRFORM. Exit 0 pass, 1 fail, 77 no tmux.
set -u

prog=$(realpath "${1:?usage: sprform_tmux.sh PATH_TO_SPRFORM}")
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }
command -v uudecode >/dev/null 2>&1 || { echo "uudecode not installed: skipped"; exit 77; }

sock="zol-sprform-$$"
dir=$(mktemp -d)
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server >/dev/null 2>&1; rm -rf "$dir"' EXIT

screen() { tm capture-pane -p -t spr; }
fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  screen 2>/dev/null
  exit 1
}
wait_for() {
  local i
  for i in $(seq 1 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "\"$1\" never appeared"
}
wait_gone() {
  local i
  for i in $(seq 1 100); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "\"$1\" never went away"
}

tm new-session -d -s spr -x 80 -y 25 -c "$dir" "$prog; echo EXIT=\$?" \; \
   set -g escape-time 0 \; \
   set -g remain-on-exit on \; \
   set -g status off || fail "tmux could not start"

wait_for "ZOL Problem Report Form"
wait_for "F10 = Accept Report"
tm send-keys -t spr Enter
wait_gone "F10 = Accept Report"

# NAME, then Enter through DATE and E-MAIL to the first description line.
tm send-keys -t spr -l "Terry Tester"
tm send-keys -t spr Enter Enter Enter
tm send-keys -t spr -l "The frame flickers."
wait_for "The frame flickers."
# Down keeps the line and moves on; nine more Downs reach COMPILER.
tm send-keys -t spr Down Down Down Down Down Down Down Down Down Down
tm send-keys -t spr Space Space
wait_for "Compiler     : TC++ 1.1"
tm send-keys -t spr F10
wait_for "Are you sure you want to save this form? (Y/N)"
tm send-keys -t spr y
wait_for "EXIT=0"

screen | grep -qF "A file zol-spr.uue has been created.  Please e-Mail this" \
  || fail "closing message missing"
screen | grep -qF "Thank-you for reporting the problem." || fail "closing thanks missing"
[ -f "$dir/zol-spr.uue" ] || fail "no mail file"
[ ! -e "$dir/zol-spr.spr" ] || fail "report file left behind"
(cd "$dir" && uudecode -o report.bin zol-spr.uue) || fail "uudecode refused the mail file"
[ "$(stat -c %s "$dir/report.bin")" = 962 ] || fail "report is not 962 bytes"
head -c 12 "$dir/report.bin" | grep -qF "Terry Tester" || fail "NAME not in the report"
dd if="$dir/report.bin" bs=1 skip=82 count=19 2>/dev/null | grep -qF "The frame flickers." \
  || fail "description line not in the report"
[ "$(od -An -tu1 -j842 -N1 "$dir/report.bin" | tr -d ' ')" = 3 ] || fail "COMPILER is not option 3"
# The terminal is given back: no alternate screen, no mouse reporting.
[ "$(tm display -p -t spr '#{alternate_on}')" = 0 ] || fail "alternate screen still on"
[ "$(tm display -p -t spr '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting still on"
echo "sprform in tmux: ok"
