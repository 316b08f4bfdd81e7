#!/usr/bin/env python3
"""The road from a real table, checked value by value against an
independent reader: a dBASE III+ table (the bundled example, or one that
make_tables.py writes with a quirk) goes through "formc --from-dbf",
"formc", "dbfimport --key ..." and "dbtool export" into an SQLite
database, and every value there is compared with the table as dbfread
(Debian's python3-dbfread) reads it.

    python3 real_table_test.py TABLE       (exit 0 passed, 77 skipped, 1 failed)

The truth is dbfread's value; what the import does on purpose is applied to
it here and nowhere else (IMPORT_RULES below says each rule), and what it
cannot import is expected absent: fields after the 20th, memo fields, a
field whose name equals an earlier one after the cut to 8 characters. A
value the form field refuses takes the field's initial value, and the
import must say how many it refused.

KNOWN_IMPORT_FAULTS lists the tables that fail only because of a fault of
today's import, with the fault; they are skipped until it is mended.
"""
import datetime
import math
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_tables  # noqa: E402

try:
    from dbfread import DBF, FieldParser
except ImportError:
    print("real_table_test: python3-dbfread is not installed (scripts/setup.sh installs it)")
    sys.exit(1)

BIN = os.environ["ZOL_BINARY_DIR"]
SRC = os.environ["ZOL_SOURCE_DIR"]
FORMC = os.path.join(BIN, "tools", "formc", "formc")
DBFIMPORT = os.path.join(BIN, "dbfimport", "dbfimport")
DBTOOL = os.path.join(BIN, "tools", "dbtool", "dbtool")

# Tables whose only failures come from faults of today's import; remove an
# entry once its fault is mended.
KNOWN_IMPORT_FAULTS = {}

# The bundled example and its key; the other tables come from make_tables.py.
EXAMPLE = {"customers": ["CITY", "BALANCE^"]}

# What the import does on purpose, applied to dbfread's values below:
IMPORT_RULES = """
- a number field that is blank or all '*' gives 0;
- a logical that is neither true nor false ('?', blank) gives true;
- a date whose first six characters are blank gives 1 January 1901;
- a date that is no calendar date, or lies outside 1 January 1900 to
  5 June 2079, gives no date;
- texts lose their trailing blanks (dbtool export), as dbfread drops them;
  of a text longer than 255 characters the first 255 are imported.
"""

FIRST_DAY = datetime.date(1900, 1, 1)
LAST_DAY = datetime.date(2079, 6, 5)


class DateTruth:
    """dbfread's date (None for a null or impossible date) and the raw bytes."""

    def __init__(self, date, raw):
        self.date, self.raw = date, raw


class TruthParser(FieldParser):
    # dbfread raises on an impossible date; the table still holds it, so it
    # is kept as "no date" with its bytes.
    def parseD(self, field, data):
        try:
            date = FieldParser.parseD(self, field, data)
        except ValueError:
            date = None
        return DateTruth(date, data)


def run(args, cwd):
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace")


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def imported_fields(dbf):
    """The table's fields that the import fills, with the form field's name:
    the first 20, of a type it converts, the first of each name cut to 8."""
    seen, out = set(), []
    for i, f in enumerate(dbf.fields):
        name = f.name[:8]
        if i >= 20 or f.type not in "CNDL" or not name or name.upper() in seen:
            continue
        seen.add(name.upper())
        out.append((f, name))
    return out


def narrow_form(toml, field, width):
    """The description with one field's length changed, as a user edits it."""
    pattern = re.compile(r'(name = "%s"\ntype = "(?:string|long)"\nlength = )\d+' % re.escape(field))
    new, n = pattern.subn(r"\g<1>%d" % width, toml)
    check(n == 1, "the generated form has no text or whole-number field %s to narrow" % field)
    return new


def expected_value(f, value, narrowed):
    """(value as the database must hold it, refused) for dbfread's value;
    narrowed: the width the user gave the form field, or None."""
    if f.type == "C":
        if narrowed is None:
            return value[:255].rstrip(" "), False  # a longer text: its first 255 characters
        if len(value.encode("cp437")) > narrowed:
            return "", True  # refused: the field's initial value, blank
        return value, False
    if f.type == "N":
        value = 0 if value is None else value
        if narrowed is not None and len(str(value)) > narrowed:
            return 0, True  # refused: the field's initial value, 0
        return value, False
    if f.type == "L":
        return (0 if value is False else 1), False
    if f.type == "D":
        if value.raw[:6] == b"      ":
            return "1901-01-01", False
        d = value.date
        if d is None or d < FIRST_DAY or d > LAST_DAY:
            return None, False
        return d.isoformat(), False
    raise AssertionError(f.type)


def same(f, want, got):
    if f.type == "N":
        if got is None:
            return False
        tolerance = 0.5 * 10 ** -f.decimal_count + 1e-9 * abs(want)
        return abs(float(want) - float(got)) <= tolerance
    return want == got


def canonical(f, v):
    if f.type == "N" and v is not None:
        return "%.*f" % (f.decimal_count, float(v))
    return repr(v)


def road(name, work):
    if name in EXAMPLE:
        for ext in (".dbf", ".dbt"):
            shutil.copy(os.path.join(SRC, "examples", "customers" + ext), work)
        keys, narrow = EXAMPLE[name], None
    else:
        t = make_tables.TABLES[name]
        with open(os.path.join(work, name + ".dbf"), "wb") as out:
            out.write(make_tables.table_bytes(t))
        keys, narrow = t["key"], t["narrow"]
    form = name.upper()

    rc, out = run([FORMC, "--from-dbf", name + ".dbf", "-o", name + ".toml"], work)
    check(rc == 0, "formc --from-dbf: " + out)
    if narrow:
        path = os.path.join(work, name + ".toml")
        with open(path) as fh:
            toml = fh.read()
        with open(path, "w") as fh:
            fh.write(narrow_form(toml, *narrow))
    rc, out = run([FORMC, name + ".toml", "-o", form + ".CFO"], work)
    check(rc == 0, "formc: " + out)
    args = [DBFIMPORT]
    for k in keys:
        args += ["--key", k]
    rc, import_out = run(args + [name + ".dbf", form, name], work)
    check(rc == 0, "dbfimport exit status %d: %s" % (rc, import_out))
    rc, out = run([DBTOOL, "export", name, name + ".sqlite", "--form", form], work)
    check(rc == 0, "dbtool export: " + out)

    # The truth.
    dbf = DBF(os.path.join(work, name + ".dbf"), encoding="cp437", parserclass=TruthParser,
              recfactory=None)
    rows = [dict(r) for r in list(dbf.records) + list(dbf.deleted)]
    fields = imported_fields(dbf)

    con = sqlite3.connect(os.path.join(work, name + ".sqlite"))
    cols = [c[1] for c in con.execute('PRAGMA table_info("%s")' % name)]
    check(cols == [col for _, col in fields],
          "columns %s, the table's importable fields are %s" % (cols, [c for _, c in fields]))
    got = con.execute('SELECT * FROM "%s" ORDER BY rowid' % name).fetchall()
    check(len(got) == len(rows), "%d rows, the table has %d records" % (len(got), len(rows)))

    want, refused = [], 0
    for r in rows:
        line = []
        for f, col in fields:
            v, ref = expected_value(f, r[f.name], narrow[1] if narrow and col == narrow[0] else None)
            refused += ref
            line.append(v)
        want.append(line)

    # Rows matched by their key values, then by all values (equal keys keep
    # table order, which SQLite does not show); then each value compared.
    key_columns = [[c.upper() for _, c in fields].index(k.rstrip("^").upper()) for k in keys]

    def key_of(line):
        every = tuple(canonical(f, v) for (f, _), v in zip(fields, line))
        return tuple(every[i] for i in key_columns) + every
    want_sorted = sorted(want, key=key_of)
    got_sorted = sorted((list(g) for g in got), key=key_of)
    problems = []
    for w, g in zip(want_sorted, got_sorted):
        for (f, col), wv, gv in zip(fields, w, g):
            if not same(f, wv, gv):
                problems.append("%s: the table says %r, the database holds %r" % (col, wv, gv))
    check(not problems, "%d values differ:\n  %s" % (len(problems), "\n  ".join(problems[:20])))

    # Rows in key order.
    order = []
    for k in keys:
        col = k.rstrip("^")
        i = [c.upper() for _, c in fields].index(col.upper())
        order.append((i, k.endswith("^"), fields[i][0]))

    def sort_value(f, v):
        if v is None:
            return ""
        if f.type == "C":
            return v.encode("cp437")
        return v
    for a, b in zip(got, got[1:]):
        for i, desc, f in order:
            x, y = sort_value(f, a[i]), sort_value(f, b[i])
            if x == y:
                continue
            check((x > y) == desc, "rows out of key order: %r before %r" % (a, b))
            break

    # The import says what it refused.
    said = re.search(r"(\d+) values? did not fit (?:their|its) form fields?", import_out)
    check((int(said.group(1)) if said else 0) == refused,
          "%d values do not fit their form fields; the import said: %s" % (refused, import_out))
    check("could not be given" not in import_out, "values of another type: " + import_out)


def main():
    if len(sys.argv) != 2 or (sys.argv[1] not in EXAMPLE and sys.argv[1] not in make_tables.TABLES):
        print("usage: real_table_test.py TABLE (%s)" % ", ".join(list(EXAMPLE) + sorted(make_tables.TABLES)))
        return 2
    name = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zol_real_table_")
    try:
        road(name, work)
    except Failed as e:
        if name in KNOWN_IMPORT_FAULTS:
            print("skipped: %s fails on a known import fault: %s\n(%s)" % (name, KNOWN_IMPORT_FAULTS[name], e))
            return 77
        print("FAILED %s: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if name in KNOWN_IMPORT_FAULTS:
        print("%s passes: remove it from KNOWN_IMPORT_FAULTS (%s)" % (name, KNOWN_IMPORT_FAULTS[name]))
        return 1
    print("passed %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
