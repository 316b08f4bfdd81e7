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
command -v uudecode >/dev/null 2>&1 || { echo "uudecode not installed: skipped"; exit 77; }
. "$(dirname "$0")/../../support/tmux_lib.sh"

dir=$(mktemp -d)
trap 'cleanup; rm -rf "$dir"' EXIT

start_pane 80 25 "cd '$dir' && '$prog'; echo EXIT=\$?"
wait_for "ZOL Problem Report Form"
wait_for "F10 = Accept Report"
tm send-keys -t t Enter
wait_gone "F10 = Accept Report"

# NAME, then Enter through DATE and E-MAIL to the first description line.
tm send-keys -t t -l "Terry Tester"
tm send-keys -t t Enter Enter Enter
tm send-keys -t t -l "The frame flickers."
wait_for "The frame flickers."
# Down keeps the line and moves on; nine more Downs reach COMPILER.
tm send-keys -t t Down Down Down Down Down Down Down Down Down Down
tm send-keys -t t Space Space
wait_for "Compiler     : TC++ 1.1"
tm send-keys -t t F10
wait_for "Are you sure you want to save this form? (Y/N)"
tm send-keys -t t y
wait_for "EXIT=0"

pane | grep -qF "A file zol-spr.uue has been created.  Please e-Mail this" \
  || fail "closing message missing"
pane | grep -qF "Thank-you for reporting the problem." || fail "closing thanks missing"
[ -f "$dir/zol-spr.uue" ] || fail "no mail file"
[ ! -e "$dir/zol-spr.spr" ] || fail "report file left behind"
(cd "$dir" && uudecode -o report.bin zol-spr.uue) || fail "uudecode refused the mail file"
[ "$(stat -c %s "$dir/report.bin")" = 962 ] || fail "report is not 962 bytes"
head -c 12 "$dir/report.bin" | grep -qF "Terry Tester" || fail "NAME not in the report"
dd if="$dir/report.bin" bs=1 skip=82 count=19 2>/dev/null | grep -qF "The frame flickers." \
  || fail "description line not in the report"
[ "$(od -An -tu1 -j842 -N1 "$dir/report.bin" | tr -d ' ')" = 3 ] || fail "COMPILER is not option 3"
# The terminal is given back: no alternate screen, no mouse reporting.
[ "$(tm display -p -t t '#{alternate_on}')" = 0 ] || fail "alternate screen still on"
[ "$(tm display -p -t t '#{mouse_any_flag}')" = 0 ] || fail "mouse reporting still on"
echo "sprform in tmux: ok"
