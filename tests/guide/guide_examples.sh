#!/usr/bin/env bash
# Runs each example of the library guide headless and checks what it shows
# or prints. Usage: guide_examples.sh DIR_OF_THE_BUILT_EXAMPLES. Exit 0 pass.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
check() {  # check WHAT CONDITION...: counts a failure when the condition fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$2" "$1"; }

ZOL_KEYS='Dump' ZOL_SCREEN_DUMP=start.txt "$bin/guide_screen_start"
check "screen_start shows its greeting" has start.txt "Hello from ZOL"

# Pick Banana, answer yes, pick Cherry, answer no.
ZOL_KEYS='Down Enter Dump Enter y Down Enter Dump Enter n' ZOL_SCREEN_DUMP=menu.txt \
  "$bin/guide_window_menu_popup"
check "window_menu_popup ends with status 0" test $? -eq 0
check "window_menu_popup shows the first pick" has menu.txt "You picked Banana."
check "window_menu_popup shows the second pick" has menu.txt "You picked Cherry."
check "window_menu_popup draws its window" has menu.txt "Guide"

out=$(ZOL_KEYS='"Bolts" Enter "12" Enter Space Enter PgUp' "$bin/guide_form_edit")
check "form_edit prints the values kept ($out)" test "$out" = "Bolts                x 12 (Medium)"
ZOL_KEYS='"Nuts" Esc' "$bin/guide_form_edit" >/dev/null
check "form_edit reports a discarded edit" test $? -eq 1

out=$("$bin/guide_database" "$work/guide")
check "database lists in key order, then finds ($out)" test "$out" = "$(printf '%s\n' \
  'Aachen|Karin Peters|900' 'Bonn|Anna Berg|700' 'Bonn|Dieter Thiel|500' 'Bonn|Anna Berg|700')"

[ "$failures" -eq 0 ] && echo "guide examples: all pass"
[ "$failures" -eq 0 ]
