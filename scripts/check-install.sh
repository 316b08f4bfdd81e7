#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and uses it as an
# application developer would, outside the tree:
#   1. the installed programs answer --version, the manual pages are there;
#   2. tests/install: every installed header compiles on its own, the library
#      guide's examples build with find_package(Zol);
#   3. pkg-config gives what a plain compiler command needs;
#   4. examples/contacts is built against the prefix and run headless with a
#      key script: three contacts added (one refused as a second Miller),
#      listed in key order, one found and one not found; the installed
#      dbtool reads the database it made.
# Usage: check-install.sh BUILD_DIR. Exit 0 when all of it works, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
jobs=${ZOL_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "check-install: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for prog in dbfimport dbbrowse sprform formc dbtool keyview uidemo; do
  "$prefix/bin/$prog" --version | grep -q "^$prog (ZOL) " || fail "$prog --version"
  [ -f "$prefix/share/man/man1/$prog.1" ] || fail "no manual page for $prog"
  [ -f "$prefix/share/bash-completion/completions/$prog" ] || fail "no completion for $prog"
done

cmake -S tests/install -B "$work/install-test" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/install-test" -j"$jobs" >/dev/null || {
  cmake --build "$work/install-test" 2>&1 | tail -n 30
  fail "the installed headers or the guide's examples do not build"
}

# pkg-config, with a plain compiler command (two of the guide's examples:
# the form editor's libraries and the database's).
pcdir=$(dirname "$(find "$prefix" -name zol.pc)")
for example in docs/examples/form_edit.cc docs/examples/database.cc; do
  PKG_CONFIG_PATH=$pcdir sh -c "c++ -o '$work/pc_example' '$example' \$(pkg-config --cflags --libs zol)" ||
    fail "pkg-config --cflags --libs zol does not build $example"
done

cmake -S examples/contacts -B "$work/contacts" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/contacts" -j"$jobs" >/dev/null || fail "examples/contacts does not build"
run=$work/run
mkdir -p "$run"
keys='Enter "Miller" Enter "555-1234" Enter "Bonn" Enter PgUp Enter
      Enter "Adams" Enter "555-9876" Enter "Aachen" Enter PgUp Enter
      Enter "Miller" Enter "555-0000" Enter PgUp Dump Enter
      Down Enter Dump Enter
      Down Enter "Adams" Enter PgUp Dump Enter
      Enter "Nobody" Enter PgUp Dump Enter
      Down Enter'
(cd "$run" && ZOL_KEYS=$keys ZOL_SCREEN_DUMP=screen.txt "$work/contacts/contacts" book) ||
  fail "contacts ended with status $?"
screen=$run/screen.txt
expect() { grep -qF -- "$1" "$screen" || { cat "$screen"; fail "the screen does not show: $1"; }; }
expect "Miller is in the book already."
expect "No contact named Nobody."
expect "Adams, 555-9876, Aachen"
# The list, in key order: Adams before Miller.
awk '/Adams .*555-9876/ { a = NR } /Miller .*555-1234/ { if (a) ok = 1 } END { exit !ok }' "$screen" ||
  { cat "$screen"; fail "the list is not in key order"; }
listed=$("$prefix/bin/dbtool" dump "$run/book" --form "$work/contacts/CONTACTS.CFO" --csv --no-header)
[ "$listed" = "$(printf 'Adams,555-9876,Aachen\nMiller,555-1234,Bonn')" ] ||
  fail "dbtool lists the contact book as: $listed"
echo "check-install: install, headers, guide examples, pkg-config and examples/contacts pass"
