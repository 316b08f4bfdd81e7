#!/usr/bin/env bash
# The comparison benchmark: for each table size, dbfimport (keys CITY, NAME)
# against the sqlite3 shell and an LMDB peer on the same rows, then the
# read-back commands on the database made, all in one run and side by side,
# so that the ratios hold on a loaded machine. Prints one table: the median
# wall time of RUNS runs of each row, its peak RSS, the ratio to its peer and,
# for the 1M-like first size, the per-record cost of every later size.
#
#   bash bench/compare.sh                       (RECORDS "1000000 4000000 10000000", RUNS 3)
#   RECORDS="1000000 4000000" RUNS=5 bash bench/compare.sh
#
# Rows (each run of a size takes them in turn):
#   sqlite3           .import into a table indexed on (CITY, NAME), one transaction
#   sqlite3 5 pages   the same with 1 KiB pages, cache_size=5, no journal, no sync
#   LMDB              bench/import/lmdb_load: (CITY, NAME, record number) in one
#                     write transaction, record bytes appended to a file
#   dbfimport batch   --key CITY --key NAME
#   dbfimport menu    the menu driven by a key script (headless screen)
#   dbfimport 5 buf   --key with DBFIMPORT_CACHE_BUFFERS=5
#   find, dump, check dbtool find of one CITY, dump --csv, check --form on the
#                     batch database
#
# BUILD_DIR selects the build (default build/); WORK_DIR where the tables
# go (default a directory under the system's temporary directory; tables
# there are reused). Needs sqlite3, GNU time (/usr/bin/time) and the build's
# lmdb_load (liblmdb-dev). The largest sizes take long: the 5-page rows of
# 10,000,000 records run for several minutes each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
records_list=${RECORDS:-"1000000 4000000 10000000"}
runs=${RUNS:-3}
build=$(realpath "${BUILD_DIR:-$root/build}")
cmake --build "$build" --target dbfimport dbtool make_bench_form lmdb_load >/dev/null
work=${WORK_DIR:-${TMPDIR:-/tmp}/zol-compare}
mkdir -p "$work"
[ -x /usr/bin/time ] || { echo "compare: GNU time (/usr/bin/time) is needed" >&2; exit 1; }

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# timed NAME COMMAND...: appends "seconds peak-KiB" of one run to NAME.t
timed() {
  local name=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -o "$name.one" -f "%M" "$@" >/dev/null 2>"$name.err" || {
    echo "compare: $name failed:" >&2
    cat "$name.err" >&2
    exit 1
  }
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc -l) $(tail -1 "$name.one")" >>"$name.t"
}

rows="sqlite sqlite5 lmdb batch menu buf5 find dump check"
declare -A label=([sqlite]="sqlite3" [sqlite5]="sqlite3 5 pages" [lmdb]="LMDB" [batch]="dbfimport batch"
  [menu]="dbfimport menu" [buf5]="dbfimport 5 buffers" [find]="dbtool find CITY"
  [dump]="dbtool dump --csv" [check]="dbtool check --form")
declare -A sec kib
first=""

for n in $records_list; do
  dir="$work/r$n"
  mkdir -p "$dir"
  cd "$dir"
  if [ ! -f bench.dbf ] || [ "$(stat -c %s bench.dbf)" -lt $((n * 140)) ]; then
    echo "generating $n records in $dir" >&2
    python3 "$root/bench/import/make_table.py" "$dir" "$n"
  fi
  "$build/bench/import/make_bench_form" BENCH.CFO
  city=$(head -c 2000 bench.csv | sed -n 2p | cut -d, -f3)
  for r in $rows; do : >"$r.t"; done
  for i in $(seq "$runs"); do
    echo "size $n, run $i of $runs" >&2
    rm -f t.sqlite
    sqlite3 t.sqlite "CREATE TABLE t(ID INTEGER, NAME TEXT, CITY TEXT, AMOUNT REAL, BORN TEXT, ACTIVE INTEGER,
      NOTE TEXT); CREATE INDEX t_city_name ON t(CITY, NAME);"
    timed sqlite sqlite3 t.sqlite -cmd ".mode csv" -cmd "BEGIN;" -cmd ".import bench.csv t" "COMMIT;"
    rm -f t5.sqlite
    sqlite3 t5.sqlite "PRAGMA page_size=1024; CREATE TABLE t(ID INTEGER, NAME TEXT, CITY TEXT, AMOUNT REAL,
      BORN TEXT, ACTIVE INTEGER, NOTE TEXT); CREATE INDEX t_city_name ON t(CITY, NAME);"
    timed sqlite5 sqlite3 t5.sqlite -cmd "PRAGMA cache_size=5;" -cmd "PRAGMA journal_mode=OFF;" \
      -cmd "PRAGMA synchronous=OFF;" -cmd ".mode csv" -cmd "BEGIN;" -cmd ".import bench.csv t" "COMMIT;"
    rm -rf lmdb && mkdir lmdb
    timed lmdb "$build/bench/import/lmdb_load" bench.dbf lmdb
    rm -f batch.cdb batch.cix
    timed batch "$build/dbfimport/dbfimport" --key CITY --key NAME bench BENCH batch
    rm -f menu.cdb menu.cix
    timed menu env ZOL_KEYS="Down Down Enter Up Enter PgUp" "$build/dbfimport/dbfimport" bench BENCH menu
    rm -f buf5.cdb buf5.cix
    timed buf5 env DBFIMPORT_CACHE_BUFFERS=5 "$build/dbfimport/dbfimport" --key CITY --key NAME bench BENCH buf5
    cmp -s batch.cix menu.cix && cmp -s batch.cix buf5.cix && cmp -s batch.cdb menu.cdb && cmp -s batch.cdb buf5.cdb ||
      echo "warning: the databases of $n records differ between the dbfimport rows" >&2
    timed find "$build/tools/dbtool/dbtool" find --form BENCH batch "$city"
    timed dump "$build/tools/dbtool/dbtool" dump --csv --form BENCH batch
    timed check "$build/tools/dbtool/dbtool" check --form BENCH batch
  done
  for r in $rows; do
    sec[$n,$r]=$(awk '{print $1}' "$r.t" | median)
    kib[$n,$r]=$(awk '{print $2}' "$r.t" | median)
  done
  rm -f t.sqlite t5.sqlite
  [ -n "$first" ] || first=$n
done

printf '\n%d runs a row, medians; x: time against the row named; per record: cost per record against the %s records\n\n' "$runs" "$first"
printf '| records | row | seconds | peak RSS MiB | x sqlite3 | x LMDB | x sqlite3 5 pages | per record vs %s |\n' "$first"
printf '|---|---|---|---|---|---|---|---|\n'
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
for n in $records_list; do
  for r in $rows; do
    s=${sec[$n,$r]}
    x_sql="" x_lmdb="" x_sql5="" flat=""
    case $r in
      lmdb | sqlite5) x_sql=$(ratio "$s" "${sec[$n,sqlite]}") ;;
      batch | menu) x_sql=$(ratio "$s" "${sec[$n,sqlite]}"); x_lmdb=$(ratio "$s" "${sec[$n,lmdb]}") ;;
      buf5) x_sql5=$(ratio "$s" "${sec[$n,sqlite5]}") ;;
    esac
    [ "$r" = find ] || flat=$(awk -v a="$s" -v n="$n" -v b="${sec[$first,$r]}" -v f="$first" 'BEGIN {printf "%.2f", (a / n) / (b / f)}')
    printf '| %s | %s | %.3f | %.0f | %s | %s | %s | %s |\n' "$n" "${label[$r]}" "$s" \
      "$(echo "${kib[$n,$r]} / 1024" | bc -l)" "$x_sql" "$x_lmdb" "$x_sql5" "$flat"
  done
done
