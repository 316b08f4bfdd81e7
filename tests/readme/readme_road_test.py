#!/usr/bin/env python3
"""The README's road from a table, run as a new user runs it: every command
its code blocks show, in order, in a folder holding a copy of the bundled
table, with the build's programs first on PATH. A block opening with "$ "
is a command followed by what it prints; a block without "$ " that follows
a command block and starts like none of the commands is that command's
output. What the README says a command prints must be what it prints.

    python3 readme_road_test.py       (exit 0 passed, 1 failed)

The menu run (dbfimport without --key) gets the key CITY, BALANCE
descending through a key script, the same key the batch run names.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.environ["ZOL_SOURCE_DIR"]
BINARY = os.environ["ZOL_BINARY_DIR"]
SECTION = "## From a dBASE table to a database: the whole road"
COMMANDS = ("formc", "dbfimport", "dbtool", "sqlite3")
# In the menu: CITY is the third field, BALANCE the fourth; Enter twice on
# BALANCE makes it descending; PgUp imports.
MENU_KEYS = "Down Down Enter Down Enter Enter PgUp"


def road_blocks():
    """The indented code blocks of the road section, each a list of lines."""
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    lines = text[start:end if end > 0 else len(text)].split("\n")
    blocks, cur = [], []
    for line in lines + [""]:
        if line.startswith("    "):
            cur.append(line[4:])
        elif cur and line.strip() == "":
            blocks.append(cur)
            cur = []
        elif cur:
            blocks.append(cur)
            cur = []
    return blocks


def run(cmd, work, env):
    r = subprocess.run(cmd, shell=True, cwd=work, env=env, capture_output=True, timeout=60)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def main():
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(
        [os.path.join(BINARY, "tools", "formc"), os.path.join(BINARY, "dbfimport"),
         os.path.join(BINARY, "tools", "dbtool"), env.get("PATH", "")])
    env.pop("ZOL_KEYS", None)
    env.pop("ZOL_KEYS_FILE", None)
    failures = []
    work = tempfile.mkdtemp(prefix="readme_road_")
    try:
        for f in ("customers.dbf", "customers.dbt"):
            shutil.copy(os.path.join(SOURCE, "examples", f), work)
        last = None  # (command, its standard output)
        ran = 0
        for block in road_blocks():
            if block[0].startswith("$ "):
                cmd, expected = block[0][2:], block[1:]
            elif block[0].split(" ")[0] in COMMANDS:
                for cmd in block:
                    cmd = re.sub(r"\s+#.*$", "", cmd)  # a remark after the command
                    run_env = dict(env)
                    if cmd.startswith("dbfimport ") and "--key" not in cmd:
                        run_env["ZOL_KEYS"] = MENU_KEYS
                    status, out, err = run(cmd, work, run_env)
                    ran += 1
                    if status != 0:
                        failures.append("%s: exit status %d\n%s" % (cmd, status, err))
                    last = (cmd, out)
                continue
            else:
                if last is None:
                    failures.append("output without a command before it:\n" + "\n".join(block))
                    continue
                cmd, out = last
                got = out.rstrip("\n").split("\n")
                if got != block:
                    failures.append("%s prints\n%s\nbut the README shows\n%s" %
                                    (cmd, "\n".join(got), "\n".join(block)))
                last = None
                continue
            status, out, err = run(cmd, work, env)
            ran += 1
            got = out.rstrip("\n").split("\n")
            if status != 0 or got != expected:
                failures.append("%s (status %d) prints\n%s%s\nbut the README shows\n%s" %
                                (cmd, status, "\n".join(got), err, "\n".join(expected)))
            last = None
        if ran < 8:
            failures.append("only %d commands found in the README's road" % ran)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f + "\n")
    if not failures:
        print("readme_road_test: every command of the road prints what the README shows")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
