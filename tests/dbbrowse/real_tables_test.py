#!/usr/bin/env python3
"""dbbrowse on every database the import makes from a real table: the
bundled example and each table of tests/tools/realtable/make_tables.py goes
through "formc --from-dbf", "formc" and "dbfimport --key ...", and is then
browsed headless: the first record, the last, the list, and find of the
first key field's value of the middle record. The places shown are checked
against "dbtool export --jsonl", which lists the records in key order.

    python3 real_tables_test.py         (exit 0 passed, 1 failed)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "realtable"))
import make_tables  # noqa: E402

BIN = os.environ["ZOL_BINARY_DIR"]
SRC = os.environ["ZOL_SOURCE_DIR"]
FORMC = os.path.join(BIN, "tools", "formc", "formc")
DBFIMPORT = os.path.join(BIN, "dbfimport", "dbfimport")
DBTOOL = os.path.join(BIN, "tools", "dbtool", "dbtool")
DBBROWSE = os.path.join(BIN, "dbbrowse", "dbbrowse")

failures = []


def run(args, cwd, env=None):
    p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                       env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def make(name, work):
    """Writes the table, its form NAME.CFO and the database NAME; the key."""
    if name == "customers":
        for ext in (".dbf", ".dbt"):
            shutil.copy(os.path.join(SRC, "examples", "customers" + ext), work)
        keys = ["CITY", "BALANCE^"]
    else:
        t = make_tables.TABLES[name]
        with open(os.path.join(work, name + ".dbf"), "wb") as out:
            out.write(make_tables.table_bytes(t))
        keys = t["key"]
    rc, out = run([FORMC, "--from-dbf", name + ".dbf", "-o", name + ".toml"], work)
    assert rc == 0, out
    rc, out = run([FORMC, name + ".toml", "-o", name.upper() + ".CFO"], work)
    assert rc == 0, out
    args = [DBFIMPORT]
    for k in keys:
        args += ["--key", k]
    run(args + [name + ".dbf", name.upper(), name], work)  # refused values still make a database
    assert os.path.exists(os.path.join(work, name + ".cix")), "no database"
    return keys


def typed(value):
    """The value as the find pop-up takes it, or None when it cannot be typed."""
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if all(0x20 <= ord(c) < 0x7F and c not in '"\\' for c in value) and value.strip() == value and value:
        return value
    return None


def browse(name, work, keys):
    rc, out = run([DBTOOL, "export", name, "-", "--jsonl", "--form", name.upper()], work)
    assert rc == 0, out
    records = [json.loads(line) for line in out.splitlines()]
    n = len(records)
    first_key = keys[0].rstrip("^")
    middle = records[n // 2][first_key]
    value = typed(middle)
    script = "Dump Ctrl+PgDn Dump F2 Dump Esc"
    if value is not None:
        script += ' F3 "%s" Enter Enter Dump' % value
    script += " Esc"
    env = dict(os.environ, ZOL_KEYS=script, ZOL_SCREEN_DUMP=os.path.join(work, "screens"))
    rc, out = run([DBBROWSE, name], work, env)
    assert rc == 0, "exit status %d: %s" % (rc, out)
    with open(os.path.join(work, "screens"), encoding="utf-8") as fh:
        screens = fh.read().split("----\n")
    title = lambda s: s.splitlines()[1]
    assert "record 1 of %d " % n in title(screens[0]), title(screens[0])
    assert "record %d of %d " % (n, n) in title(screens[1]), title(screens[1])
    assert "Records" in screens[2], screens[2]
    if value is not None:
        place = next(i for i, r in enumerate(records) if r[first_key] == middle) + 1
        assert "record %d of %d " % (place, n) in title(screens[3]), (value, title(screens[3]))


def main():
    for name in ["customers"] + sorted(make_tables.TABLES):
        work = tempfile.mkdtemp(prefix="dbbrowse_real_")
        try:
            browse(name, work, make(name, work))
            print("%s: passed" % name)
        except AssertionError as e:
            failures.append("%s: %s" % (name, e))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
