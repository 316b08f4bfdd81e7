#!/usr/bin/env bash
# Real-terminal test of dbbrowse: in a tmux pane of 80x25 the database made
# from the bundled example is browsed as a user would: the first record, the
# next one, find a customer's city (F3, the city, Enter twice), the list and
# back, find the customer again, edit the name (Enter, Down, Ctrl+End, the
# new name) and save (F10), Esc; the terminal is given back, dbtool dump
# shows the new name and dbtool check passes.
#
#   dbbrowse_tmux.sh DBFIMPORT DBBROWSE DBTOOL EXAMPLES_DIR
set -u
. "$(dirname "$0")/../support/tmux_lib.sh"
dbfimport=$1
dbbrowse=$2
dbtool=$3
examples=$4
work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT

"$dbfimport" --key CITY --key BALANCE^ "$examples/customers.dbf" "$examples/CUSTOMER" "$work/customers" \
  >/dev/null 2>&1 || fail "the import failed"

start_pane 80 25 "cd '$work' && '$dbbrowse' customers --form '$examples/CUSTOMER'; echo \"EXIT=\$?\" >status; echo done-marker; sleep 30"
wait_for "ZOL Database Browser"
wait_for "record 1 of 300   key Aachen, 90714.08"
wait_for "Karin Peters"
tm send-keys -t t NPage
wait_for "record 2 of 300   key Aachen, 90546.22"
wait_for "Dieter Thiel"

tm send-keys -t t F3
wait_for "The first record at or after the key CITY, BALANCE"
tm send-keys -t t -l Kiel
tm send-keys -t t Enter
wait_for "Then the key field BALANCE"
tm send-keys -t t Enter
wait_for "record 152 of 300   key Kiel, 99838.59"
wait_for "Uwe Adler"

tm send-keys -t t F2
wait_for "Records"
wait_for "CITY             BALANCE"
tm send-keys -t t Down Enter
wait_gone "Records"
wait_for "record 153 of 300   key Kiel, 97874.10"

tm send-keys -t t F3
wait_for "The first record at or after the key CITY, BALANCE"
tm send-keys -t t -l Kiel
tm send-keys -t t Enter Enter
wait_for "record 152 of 300   key Kiel, 99838.59"
tm send-keys -t t Enter
wait_for "editing record 152 of 300"
wait_for "F10 save  Esc discard"
tm send-keys -t t Down C-End
tm send-keys -t t -l "Uwe Adler-Berg"
tm send-keys -t t F10
wait_for "record 152 of 300   key Kiel, 99838.59"
wait_for "Uwe Adler-Berg"

tm send-keys -t t Escape
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.1; done
[ -s "$work/status" ] || fail "the program did not end"
grep -qx "EXIT=0" "$work/status" || fail "exit status: $(cat "$work/status")"
wait_for "done-marker"
pane | grep -qF "ZOL Database Browser" && fail "the program's screen was left behind"

"$dbtool" dump "$work/customers" --form "$examples/CUSTOMER" >"$work/dump" 2>&1 || fail "dbtool dump failed"
grep -qE "^[0-9]+ Uwe Adler-Berg +Kiel +99838.59 " "$work/dump" || fail "the dump lacks the saved name: $(grep Kiel "$work/dump" | head -3)"
[ "$(wc -l <"$work/dump")" -eq 301 ] || fail "the dump has $(wc -l <"$work/dump") lines"
"$dbtool" check "$work/customers" --form "$examples/CUSTOMER" >/dev/null 2>&1 || fail "dbtool check failed"
echo "tmux test passed"
