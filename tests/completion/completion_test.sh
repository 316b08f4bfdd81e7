#!/usr/bin/env bash
# The bash completion of the programs, driven as bash would drive it: for
# each command line of the table the completion function runs with
# COMP_WORDS / COMP_CWORD set and its replies are compared with what is
# expected. The programs are found through PATH (their build folders), the
# files in a scratch directory.
#
# Usage: completion_test.sh COMPLETION_FILE BIN_DIR... Exit 0 pass, 1 fail,
# 77 when bash-completion is not installed.
set -u
completion=$1
shift
bc=/usr/share/bash-completion/bash_completion
[ -r "$bc" ] || { echo "bash-completion is not installed"; exit 77; }
for d in "$@"; do PATH=$d:$PATH; done
# shellcheck disable=SC1090
source "$bc"
# shellcheck disable=SC1090
source "$completion"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
touch people.dbf OTHER.DBF PEOPLE.CFO people.cdb people.cix form.toml notes.txt

failures=0
# expect "LINE" "WANTED": completes the last word of LINE (an empty last word
# when LINE ends in a blank); WANTED is the sorted replies, blank-separated.
expect() {
    local line=$1 wanted=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    local fn
    fn=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '$line' completed to '$got', expected '$wanted'"
        failures=$((failures + 1))
    fi
}

expect "dbtool " "check compact dump export find info journal"
expect "dbtool d" "dump"
expect "dbtool co" "compact"
expect "dbtool compact " "people.cdb"
expect "dbtool --v" "--version"
expect "dbtool dump --c" "--csv"
expect "dbtool dump --no" "--no-header"
expect "dbtool export --j" "--jsonl"
expect "dbtool info " "people.cdb"
expect "dbtool dump people --form " "PEOPLE.CFO"
expect "dbfimport --k" "--key"
expect "dbfimport --p" "--partial"
expect "dbfimport " "OTHER.DBF people.dbf"
expect "dbfimport people " "PEOPLE.CFO"
expect "dbfimport --key CITY people PEOPLE " "people.cdb"
expect "dbbrowse " "people.cdb"
expect "dbbrowse --r" "--read-only"
expect "dbbrowse people --form " "PEOPLE.CFO"
expect "formc " "form.toml"
expect "formc --decompile " "PEOPLE.CFO"
expect "formc --from-dbf " "OTHER.DBF people.dbf"
expect "formc --fr" "--from-dbf"
expect "sprform --" "--help --version"
expect "uidemo -" "--help --version -h"

[ "$failures" -eq 0 ] && echo "completion: all cases pass"
[ "$failures" -eq 0 ]
