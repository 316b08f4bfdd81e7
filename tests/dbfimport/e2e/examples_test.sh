#!/usr/bin/env bash
# The bundled example files are what their generators make: the table and
# memo file from make_example.py, the form from make_example_form.
#
#   examples_test.sh MAKE_EXAMPLE_FORM EXAMPLES_DIR
set -eu
tool=$1
examples=$2
work=$(mktemp -d /tmp/dbfimport-examples.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$examples/make_example.py" "$work"
"$tool" "$work/CUSTOMER.CFO"
for f in customers.dbf customers.dbt CUSTOMER.CFO; do
  cmp "$work/$f" "$examples/$f" || { echo "FAIL: $f differs from its generator's output"; exit 1; }
done
echo "examples match their generators"
