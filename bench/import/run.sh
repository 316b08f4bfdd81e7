#!/usr/bin/env bash
# The import benchmark: times dbfimport (keys CITY, NAME) against the sqlite3
# shell loading the same rows as CSV with .import, in one transaction, into a
# table whose index on (CITY, NAME) exists before the import. Also times
# reading the table file alone. Prints the median of RUNS runs of each and
# the ratio dbfimport / sqlite3. Also times reading and converting the table
# without building a database (read_table).
#
#   bash bench/import/run.sh [RECORDS] [RUNS]     (defaults 1000000 and 5)
#
# BUILD_DIR selects the build (default build/, made with scripts/build.sh);
# WORK_DIR where the data goes (default a new directory under /tmp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
records=${1:-1000000}
runs=${2:-5}
build=$(realpath "${BUILD_DIR:-$root/build}")
cmake --build "$build" --target dbfimport make_bench_form read_table >/dev/null
work=${WORK_DIR:-$(mktemp -d /tmp/dbfimport-bench.XXXXXX)}
mkdir -p "$work"
cd "$work"
if [ ! -f bench.dbf ] || [ "$(stat -c %s bench.dbf)" -lt $((records * 140)) ]; then
  echo "generating $records records in $work"
  python3 "$root/bench/import/make_table.py" "$work" "$records"
fi
"$build/bench/import/make_bench_form" BENCH.CFO

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >t_read; : >t_convert; : >t_menu; : >t_batch; : >t_sqlite
for i in $(seq "$runs"); do
  t0=$(now); cat bench.dbf >/dev/null; t1=$(now)
  echo "$t1 - $t0" | bc -l >>t_read
  "$build/bench/import/read_table" bench.dbf BENCH | awk '{print $2}' >>t_convert

  # The interactive program with its key menu and counter, keys from a script
  # (headless screen): CITY, then NAME, then PgUp.
  rm -f menu.cdb menu.cix
  t0=$(now)
  ZOL_KEYS="Down Down Enter Up Enter PgUp" "$build/dbfimport/dbfimport" bench BENCH menu
  t1=$(now)
  echo "$t1 - $t0" | bc -l >>t_menu

  rm -f batch.cdb batch.cix
  t0=$(now)
  "$build/dbfimport/dbfimport" --key CITY --key NAME bench BENCH batch 2>/dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l >>t_batch

  rm -f bench.sqlite
  sqlite3 bench.sqlite "CREATE TABLE t(ID INTEGER, NAME TEXT, CITY TEXT, AMOUNT REAL,
    BORN TEXT, ACTIVE INTEGER, NOTE TEXT); CREATE INDEX t_city_name ON t(CITY, NAME);"
  t0=$(now)
  sqlite3 bench.sqlite <<'SQL'
.mode csv
BEGIN;
.import bench.csv t
COMMIT;
SQL
  t1=$(now)
  echo "$t1 - $t0" | bc -l >>t_sqlite
done
cmp -s menu.cdb batch.cdb && cmp -s menu.cix batch.cix || echo "warning: menu and batch databases differ"

read_s=$(median <t_read); convert_s=$(median <t_convert); menu_s=$(median <t_menu); batch_s=$(median <t_batch); sql_s=$(median <t_sqlite)
printf 'records                  %d (%d runs, medians)\n' "$records" "$runs"
printf 'reading the table file   %.3f s   (cat, from the page cache)\n' "$read_s"
printf 'reading and converting   %.3f s   (every record into the form, no database)\n' "$convert_s"
printf 'dbfimport (menu, screen) %.3f s   ratio to sqlite3 %.3f\n' "$menu_s" "$(echo "$menu_s / $sql_s" | bc -l)"
printf 'dbfimport (--key batch)  %.3f s   ratio to sqlite3 %.3f\n' "$batch_s" "$(echo "$batch_s / $sql_s" | bc -l)"
printf 'sqlite3 .import          %.3f s\n' "$sql_s"
