#!/bin/bash
# Every signal whose default action ends the process, sent to dbfimport's
# menu and to sprform in tmux: the program ends as the signal's default action
# ends it (the shell sees status 128 + signal), and the terminal is given back
# as it was: the same stty settings as before the program, the normal screen,
# the cursor shown, mouse reporting off. A signal the program was started with
# ignored stays ignored. All cases run side by side, one tmux session each.
# Usage: terminal_signals.sh DBFIMPORT SPRFORM EXAMPLES_DIR
DBFIMPORT="$(realpath "$1")"
SPRFORM="$(realpath "$2")"
EXAMPLES="$(realpath "$3")"
. "$(dirname "$0")/../../support/tmux_lib.sh"

SIGNALS="HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ
VTALRM PROF IO PWR SYS RTMIN RTMIN+1 RTMAX-1 RTMAX"
# Signals ignored when the program starts, in the cases that check they stay so.
IGNORED="USR1 PIPE ALRM"

work="$(mktemp -d)"
trap 'cleanup; rm -rf "$work"' EXIT
restored='#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}'

prog_command() {  # PROGRAM: the command line that starts it in its case folder
  case "$1" in
    dbfimport) echo "'$DBFIMPORT' '$EXAMPLES/customers.dbf' '$EXAMPLES/CUSTOMER' db" ;;
    sprform) echo "'$SPRFORM'" ;;
  esac
}
prog_ready_text() {
  case "$1" in
    dbfimport) echo "Index Selection" ;;
    sprform) echo "ZOL Problem Report Form" ;;
  esac
}

# start_case NAME PROGRAM [SHELL COMMANDS RUN BEFORE IT]: a session NAME in
# which PROGRAM runs in the folder $work/NAME; the shell keeps the terminal
# settings from before and after it, the program's process id and its status.
start_case() {
  local dir="$work/$1"
  mkdir -p "$dir"
  tm new-session -d -x 80 -y 25 -s "$1" \
    "ulimit -c 0; cd '$dir' && stty -g >before; $3 sh -c 'echo \$\$ >pid; exec \"\$0\" \"\$@\"' \
$(prog_command "$2"); s=\$?; stty -g >after; echo \$s >status; echo \"exit status \$s\"; sleep 60" \
    || fail "tmux did not start"
}

failed=0
case_note() {  # NAME MESSAGE: a failed case, reported; the others go on
  echo "FAIL: $1: $2"
  failed=1
}
case_fail() {  # NAME MESSAGE: a failure after which the test cannot go on
  case_note "$1" "$2"
  echo "--- pane ---"
  tm capture-pane -p -t "$1" 2>/dev/null
  exit 1
}

# wait_ready NAME PROGRAM: the program's screen is up, with mouse reporting.
wait_ready() {
  local text
  text="$(prog_ready_text "$2")"
  for _ in $(seq 1 300); do
    if [ "$(tm display -p -t "$1" '#{alternate_on} #{mouse_any_flag}')" = "1 1" ] &&
       tm capture-pane -p -t "$1" | grep -qF -- "$text"; then
      return 0
    fi
    [ -s "$work/$1/status" ] && case_fail "$1" "the program ended before the signal"
    sleep 0.05
  done
  case_fail "$1" "the program did not come up"
}

case_pid() {  # NAME: the process id of the case's program
  cat "$work/$1/pid"
}

# check_ended NAME STATUS: the program ended with STATUS and left the terminal
# as it found it.
check_ended() {
  local dir="$work/$1" modes
  for _ in $(seq 1 300); do
    [ -s "$dir/status" ] && break
    sleep 0.05
  done
  [ -s "$dir/status" ] || { case_note "$1" "the program did not end"; return; }
  [ "$(cat "$dir/status")" = "$2" ] || case_note "$1" "status $(cat "$dir/status"), expected $2"
  cmp -s "$dir/before" "$dir/after" ||
    case_note "$1" "stty settings not restored: $(cat "$dir/before") before, $(cat "$dir/after") after"
  modes="$(tm display -p -t "$1" "$restored")"
  [ "$modes" = "0 0 0 1" ] ||
    case_note "$1" "alternate screen, mouse, SGR mouse, cursor shown: $modes, expected 0 0 0 1"
}

cases=()
for prog in dbfimport sprform; do
  for sig in $SIGNALS; do
    cases+=("$prog:$sig")
    start_case "${prog}_${sig/+/p}" "$prog"
  done
  start_case "${prog}_ignored" "$prog" "trap '' $IGNORED;"
done

for c in "${cases[@]}"; do
  prog="${c%%:*}"
  sig="${c#*:}"
  wait_ready "${prog}_${sig/+/p}" "$prog"
done
for c in "${cases[@]}"; do
  prog="${c%%:*}"
  sig="${c#*:}"
  name="${prog}_${sig/+/p}"
  kill -s "$sig" "$(case_pid "$name")" || case_fail "$name" "kill -s $sig failed"
done
for c in "${cases[@]}"; do
  prog="${c%%:*}"
  sig="${c#*:}"
  check_ended "${prog}_${sig/+/p}" "$((128 + $(kill -l "$sig")))"
done

# Ignored at the start: the signals change nothing; SIGTERM then ends the
# program as usual.
for prog in dbfimport sprform; do
  name="${prog}_ignored"
  wait_ready "$name" "$prog"
  pid="$(case_pid "$name")"
  for sig in $IGNORED; do kill -s "$sig" "$pid"; done
done
sleep 0.5
for prog in dbfimport sprform; do
  name="${prog}_ignored"
  [ "$(tm display -p -t "$name" '#{alternate_on} #{mouse_any_flag}')" = "1 1" ] ||
    case_note "$name" "an ignored signal changed the terminal"
  [ ! -e "$work/$name/status" ] || case_note "$name" "an ignored signal ended the program"
  kill -s TERM "$(case_pid "$name")"
  check_ended "$name" 143
done
[ "$failed" = 0 ] || exit 1
echo "PASS"
