#!/usr/bin/env bash
# Real-terminal test of dbfimport: in a tmux pane of 80x25 the program
# imports the bundled example table; the keys are typed as a user would
# (arrows and Enter pick CITY, then BALANCE twice for descending, PgUp
# accepts). Checks the menu on the screen, the files written and that the
# terminal is given back at the end; then the same keys given with --key.
#
#   tmux_test.sh DBFIMPORT EXAMPLES_DIR
set -u
unset TMUX  # a pane of our own even when the tests run inside tmux
bin=$1
examples=$2
work=$(mktemp -d /tmp/dbfimport-tmux.XXXXXX)
sock=dbfimport-test-$$
fail() { echo "FAIL: $*"; echo "--- pane:"; tmux -L "$sock" capture-pane -p -t t 2>/dev/null; cleanup; exit 1; }
cleanup() { tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"; }
pane() { tmux -L "$sock" capture-pane -p -t t; }
wait_for() {  # text, tries of 0.1 s
  for _ in $(seq "${2:-100}"); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}

tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 25 \
  "cd '$work' && '$bin' '$examples/customers.dbf' '$examples/CUSTOMER' db; echo \"EXIT=\$?\" >status; echo done-marker; sleep 60"
wait_for "Index Selection" || fail "the menu did not appear"
wait_for "Press PgUp to accept" || fail "no help text"

tmux -L "$sock" send-keys -t t Down Down Enter
wait_for " 01 CITY" || fail "CITY not marked 01"
tmux -L "$sock" send-keys -t t Down Enter
wait_for " 02 BALANCE" || fail "BALANCE not marked 02"
tmux -L "$sock" send-keys -t t Enter
wait_for " 02*BALANCE" || fail "BALANCE not marked descending"
screen=$(pane)
[ "$(echo "$screen" | wc -l)" -le 25 ] || fail "pane is not 25 rows"
echo "$screen" | head -1 | grep -qF "dBASE III to ZOL Database Import" || fail "no title on row 1"

tmux -L "$sock" send-keys -t t PPage
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.1; done
[ -s "$work/status" ] || fail "the program did not end"
grep -qx "EXIT=0" "$work/status" || fail "exit status: $(cat "$work/status")"
wait_for "done-marker" 20 || fail "the shell did not get the terminal back"
pane | grep -qF "Index Selection" && fail "the program's screen was left behind"

# 300 records of 4 + 24 + 16 + 8 + 2 + 1 = 55 bytes; keys CITY, BALANCE^.
size=$(stat -c %s "$work/db.cdb")
[ "$size" -eq $((62 + 300 * 55)) ] || fail "data file size $size"
count=$(od -An -t u4 -j 58 -N 4 "$work/db.cdb" | tr -d ' ')
[ "$count" = 300 ] || fail "record count $count"
names=$(dd if="$work/db.cix" bs=1 skip=62 count=16 2>/dev/null)
[ "$names" = "CITY    BALANCE " ] || fail "key names '$names'"
mask=$(od -An -t u2 -j 190 -N 2 "$work/db.cix" | tr -d ' ')
[ "$mask" = 2 ] || fail "descending mask $mask"

# The same keys given on the command line, output on the terminal: the
# title window with the counter is shown, no menu, the same files.
tmux -L "$sock" send-keys -t t C-c
tmux -L "$sock" kill-session -t t 2>/dev/null
tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 25 \
  "cd '$work' && '$bin' --key CITY --key BALANCE^ '$examples/customers.dbf' '$examples/CUSTOMER' batch; echo \"EXIT=\$?\" >status2; sleep 60"
for _ in $(seq 100); do [ -s "$work/status2" ] && break; sleep 0.1; done
grep -qx "EXIT=0" "$work/status2" 2>/dev/null || fail "batch run: $(cat "$work/status2" 2>/dev/null)"
cmp -s "$work/db.cdb" "$work/batch.cdb" || fail "batch data file differs"
cmp -s "$work/db.cix" "$work/batch.cix" || fail "batch index file differs"
cleanup
echo "tmux test passed"
