#!/usr/bin/env bash
# Sets up, builds and runs the main job: the import of the bundled example
# table into a new database, in the terminal; then describes the result.
# Only the two programs it runs are built (in build/, as scripts/build.sh
# configures it), not the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target dbfimport dbtool
mkdir -p out
cd out
rm -f customers.cdb customers.cix
../build/dbfimport/dbfimport ../examples/customers.dbf ../examples/CUSTOMER customers
if [ -f customers.cix ]; then
  ../build/tools/dbtool/dbtool info --form ../examples/CUSTOMER customers
fi
