#!/usr/bin/env bash
# Sets up, builds and runs the main job: the import of the bundled example
# table into a new database, in the terminal; then describes the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
mkdir -p out
cd out
rm -f customers.cdb customers.cix
../build/dbfimport/dbfimport ../examples/customers.dbf ../examples/CUSTOMER customers
if [ -f customers.cix ]; then
  ../build/tools/dbtool/dbtool info customers
fi
