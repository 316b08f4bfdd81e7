#!/usr/bin/env bash
# Real-terminal test of dbbrowse beside other programs: while a dbbrowse in
# a tmux pane has the database open for writing, dbtool find reads it, and a
# name saved there (F10) is what dbtool dump reads next; a dbbrowse
# --read-only whose data file another program cuts short says so in a
# notice naming the file when the user pages on, and ends normally when the
# user quits (no SIGBUS).
#
#   dbbrowse_readers_tmux.sh DBFIMPORT DBBROWSE DBTOOL EXAMPLES_DIR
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
wait_for "record 1 of 300   key Aachen, 90714.08"
pane | grep -qF "read only" && fail "the browser is not writing"
"$dbtool" find "$work/customers" Bremen --form "$examples/CUSTOMER" >"$work/find" 2>&1 ||
  fail "dbtool find beside the browser: $(cat "$work/find")"
grep -qE "^[0-9]+ .* Bremen " "$work/find" || fail "dbtool find found no Bremen: $(cat "$work/find")"

tm send-keys -t t Enter
wait_for "F10 save  Esc discard"
tm send-keys -t t Down C-End
tm send-keys -t t -l "Karin Peters-Vogt"
tm send-keys -t t F10
wait_for "record 1 of 300   key Aachen, 90714.08"
wait_for "Karin Peters-Vogt"
"$dbtool" dump "$work/customers" --form "$examples/CUSTOMER" >"$work/dump" 2>&1 ||
  fail "dbtool dump beside the browser: $(cat "$work/dump")"
grep -qE "^[0-9]+ Karin Peters-Vogt +Aachen +90714.08 " "$work/dump" || fail "the dump lacks the saved name"
tm send-keys -t t Escape
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.1; done
grep -qx "EXIT=0" "$work/status" || fail "the writing browser's exit status: $(cat "$work/status" 2>/dev/null)"
rm -f "$work/status"

start_pane 80 25 "cd '$work' && '$dbbrowse' customers --read-only --form '$examples/CUSTOMER'; echo \"EXIT=\$?\" >status; echo done-marker; sleep 30"
wait_for "record 1 of 300   key Aachen, 90714.08"
truncate -s 100 "$work/customers.cdb" || fail "truncate failed"
tm send-keys -t t NPage
wait_for "Read failed"
wait_for "customers.cdb"
tm send-keys -t t Escape
wait_gone "Read failed"
tm send-keys -t t Escape
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.1; done
[ -s "$work/status" ] || fail "the program did not end"
grep -qx "EXIT=0" "$work/status" || fail "exit status: $(cat "$work/status")"
echo "tmux readers test passed"
