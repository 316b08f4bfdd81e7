#!/usr/bin/env python3
"""dbbrowse on every database the import makes from a real table: the
bundled example and each table of tests/tools/realtable/make_tables.py goes
through "formc --from-dbf", "formc" and "dbfimport --key ...", and is then
browsed headless: the first record, the last, the list, and find of the
first key field's value of the middle record. The places shown are checked
against "dbtool export --jsonl", which lists the records in key order.

Then each database is changed, and after each run the export shows exactly
the change and "dbtool check" passes:
- every record is edited and saved unchanged, the cursor going through its
  fields, so that each value the table gave goes through the form editor
  and back into the record: the export stays as it was, byte for byte;
- one character is typed over the start of the first text field of the
  middle record and saved: that record changes in that field, nothing else
  does, and the record is shown at its new place;
- a new record is saved from the form's initial values, then the middle and
  the last record are deleted: the counts and places follow.
A database of a table without records takes a new record and loses it.

    python3 real_tables_test.py         (exit 0 passed, 1 failed)
"""
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "realtable"))
import make_tables  # noqa: E402

# The real tables, and one without records with a field of each type.
TABLES = dict(make_tables.TABLES, empty=make_tables.table(
    [("ID", "N", 5, 0), ("NAME", "C", 10, 0), ("DAY", "D", 8, 0), ("OK", "L", 1, 0), ("AMT", "N", 8, 2)],
    ["ID"], []))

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
        t = TABLES[name]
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


def export(name, work):
    """The records in key order, one JSON line each, as dbtool writes them."""
    rc, out = run([DBTOOL, "export", name, "-", "--jsonl", "--form", name.upper()], work)
    assert rc == 0, out
    return out.splitlines()


def check(name, work, what):
    rc, out = run([DBTOOL, "check", name, "--form", name.upper()], work)
    assert rc == 0, "%s: dbtool check: %s" % (what, out)


def titles(name, work, script):
    """Runs dbbrowse on the key script; the title line of each screen dumped."""
    dump = os.path.join(work, "screens")
    if os.path.exists(dump):
        os.remove(dump)
    rc, out = run([DBBROWSE, name], work, dict(os.environ, ZOL_KEYS=script, ZOL_SCREEN_DUMP=dump))
    assert rc == 0, "exit status %d: %s" % (rc, out)
    with open(dump, encoding="utf-8") as fh:
        return [s.splitlines()[1] if s else "" for s in fh.read().split("----\n")]


def browse(name, work, keys):
    records = [json.loads(line) for line in export(name, work)]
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


def enterable(name, work):
    """The form's fields the editor enters, in its order (the labels that
    formc puts before them are display only)."""
    with open(os.path.join(work, name + ".toml"), "rb") as fh:
        return [f for f in tomllib.load(fh)["field"] if "display-only" not in f.get("flags", [])]


def blank(fields):
    """The record of a form without initial values, as the export shows it."""
    zero = {"long": 0, "double": 0, "string": "", "date": None, "flag": False}
    return {f["name"]: zero[f["type"]] for f in fields}


def places(lines, line):
    """The 1-based places of a record in the export."""
    return {i + 1 for i, l in enumerate(lines) if l == line}


def one_change(before, after, what):
    """The record lines the export lost and gained; one of each at most."""
    lost = collections.Counter(before) - collections.Counter(after)
    gained = collections.Counter(after) - collections.Counter(before)
    assert sum(lost.values()) <= 1 and sum(gained.values()) <= 1, (what, list(lost), list(gained))
    return next(iter(lost), None), next(iter(gained), None)


def saved_as_is(name, work, fields):
    """Every record edited and saved without a change, the cursor going
    through its fields (Enter commits the text shown): the export keeps its
    bytes. The form editor lets a date field go only with a date in it, so
    a record's walk stops before a field holding none (the import's value
    for a date it could not read)."""
    before = export(name, work)
    script = "Ctrl+PgUp"
    for line in before:
        record = json.loads(line)
        stop = next((i for i, f in enumerate(fields) if f["type"] == "date" and record[f["name"]] is None),
                    len(fields))
        script += " Enter" + " Enter" * (stop - 1) + " F10 Dump PgDn"
    shown = titles(name, work, script + " Esc")
    n = len(before)
    for i in range(n):
        assert "record %d of %d " % (i + 1, n) in shown[i], ("unchanged save", json.loads(before[i]), shown[i])
    after = export(name, work)
    for b, a in zip(before, after):
        assert a == b, ("unchanged save", b, a)
    assert len(after) == n, ("unchanged save", n, len(after))
    check(name, work, "unchanged save")


def text_typed(name, work, fields):
    """A character typed over the start of the first text field of the
    middle record, F10: that field of that record changes, nothing else."""
    at = next((i for i, f in enumerate(fields) if f["type"] == "string"), None)
    if at is None:
        return
    field = fields[at]["name"]
    before = export(name, work)
    n = len(before)
    m = n // 2
    want = json.loads(before[m])
    old = want[field]
    typed = "Z" if old.startswith("Q") else "Q"
    want[field] = typed + old[1:]
    shown = titles(name, work, "Ctrl+PgUp" + " PgDn" * m + " Enter" + " Down" * at +
                   ' "%s" F10 Dump Esc' % typed)
    after = export(name, work)
    lost, gained = one_change(before, after, "text typed")
    assert lost == before[m] and gained is not None and json.loads(gained) == want, \
        ("text typed", want, gained)
    assert any("record %d of %d " % (p, n) in shown[0] for p in places(after, gained)), \
        ("text typed", shown[0], gained)
    check(name, work, "text typed")


def added_and_deleted(name, work, fields):
    """A new record from the form's initial values, then the middle record
    and the last one deleted: counts and places follow the export."""
    before = export(name, work)
    n = len(before)
    shown = titles(name, work, "Ins F10 Dump Esc")
    after = export(name, work)
    lost, gained = one_change(before, after, "new record")
    assert lost is None and gained is not None and json.loads(gained) == blank(fields), ("new record", gained)
    assert any("record %d of %d " % (p, n + 1) in shown[0] for p in places(after, gained)), \
        ("new record", shown[0])
    check(name, work, "new record")
    before, n = after, n + 1
    m = n // 2
    shown = titles(name, work, "Ctrl+PgUp" + " PgDn" * m + " Del y Dump Ctrl+PgDn F8 y Dump Esc")
    after = export(name, work)
    assert after == before[:m] + before[m + 1:-1], ("delete", before, after)
    # The record that followed is shown; at the end, the one before.
    assert "record %d of %d " % (m + 1, n - 1) in shown[0], ("delete", m, shown[0])
    assert ("record %d of %d " % (n - 2, n - 2) if n > 2 else "no records") in shown[1], ("delete", shown[1])
    check(name, work, "delete")


def empty_database(name, work, fields):
    """A table without records: a new record is the first, and deleting it
    leaves none."""
    assert export(name, work) == []
    shown = titles(name, work, "Ins F10 Dump Esc")
    after = export(name, work)
    assert len(after) == 1 and json.loads(after[0]) == blank(fields), ("new record", after)
    assert "record 1 of 1 " in shown[0], ("new record", shown[0])
    check(name, work, "new record")
    shown = titles(name, work, "Del y Dump Esc")
    assert export(name, work) == [], "delete"
    assert "no records" in shown[0], ("delete", shown[0])
    check(name, work, "delete")


def main():
    for name in ["customers"] + sorted(TABLES):
        work = tempfile.mkdtemp(prefix="dbbrowse_real_")
        try:
            keys = make(name, work)
            fields = enterable(name, work)
            if name in TABLES and not TABLES[name]["records"]:
                empty_database(name, work, fields)
            else:
                browse(name, work, keys)
                saved_as_is(name, work, fields)
                text_typed(name, work, fields)
                added_and_deleted(name, work, fields)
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
