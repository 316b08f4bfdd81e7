#!/usr/bin/env python3
"""Checks one program's command-line conventions against its manual page.

    check_program.py PROGRAM PAGE VERSION [VARIABLE ...]

PROGRAM must answer --help and -h alike (exit 0), begin with a usage line
that names it by its name rather than its path, keep every line within 80
columns, and answer --version with "NAME (ZOL) VERSION". Commands listed
under "Subcommands:" are asked for their own --help too. PAGE must render
with `man -l` without a warning, have the sections a manual page needs, and
name every option the help texts list and every VARIABLE given (the
environment settings the page must describe). Exit 0 pass, 1 fail, 77 when
man is not installed.
"""
import os
import re
import shutil
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
            "EXIT STATUS", "EXAMPLES"]
failures = []


def fail(message):
    failures.append(message)


def run(args):
    p = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return p.returncode, p.stdout, p.stderr


def section(text, title):
    """The lines of a help text under "title:" up to the next blank line."""
    lines, inside = [], False
    for line in text.splitlines():
        if line == title + ":":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            lines.append(line)
    return lines


def options_of(text):
    """Every option name in the left column of the help's option lines."""
    found = []
    for line in text.splitlines():
        m = re.match(r"^  (-\S.*?)(?:\s{2,}|$)", line)
        if m:
            found += re.findall(r"(?<![\w-])--?[A-Za-z][\w-]*", m.group(1))
    return found


def check_help(program, name, words):
    """Checks the help of `program words`; returns its options."""
    shown = " ".join([name] + words)
    code, out, err = run([program] + words + ["--help"])
    if code != 0:
        fail(f"{shown} --help: exit status {code}")
    code_h, out_h, _ = run([program] + words + ["-h"])
    if code_h != 0 or out_h != out:
        fail(f"{shown} -h differs from --help")
    if not out.startswith("Usage: " + shown):
        fail(f"{shown} --help: does not begin with 'Usage: {shown}': {out[:60]!r}")
    for line in out.splitlines():
        if len(line) > 80:
            fail(f"{shown} --help: line of {len(line)} columns: {line}")
    if "Exit status" not in out:
        fail(f"{shown} --help: no exit statuses")
    options = options_of(out)
    if not words:
        for line in section(out, "Subcommands"):
            m = re.match(r"^  (\S+)", line)  # not a continuation line
            if m:
                options += check_help(program, name, [m.group(1)])
    return options


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    program, page, version = sys.argv[1:4]
    variables = sys.argv[4:]
    if shutil.which("man") is None:
        print("man is not installed")
        return 77
    name = os.path.basename(program)

    options = check_help(program, name, [])
    code, out, _ = run([program, "--version"])
    if code != 0 or out != f"{name} (ZOL) {version}\n":
        fail(f"{name} --version: status {code}, {out!r}")

    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    p = subprocess.run(["man", "--warnings=w", "-E", "ascii", "-l", page], capture_output=True,
                       text=True, env=env)
    if p.returncode != 0 or p.stderr.strip():
        fail(f"man -l {page}: status {p.returncode}: {p.stderr.strip()}")
    text = re.sub(r".\x08", "", p.stdout)  # overstrikes for bold and underline
    for s in SECTIONS:
        if not re.search(r"^" + s + r"$", text, re.M):
            fail(f"{page}: no section {s}")
    for opt in sorted(set(options)):
        if not re.search(r"(?<![\w-])" + re.escape(opt) + r"(?![\w-])", text):
            fail(f"{page}: does not name the option {opt} that --help lists")
    for var in variables:
        if not re.search(r"\b" + re.escape(var) + r"\b", text):
            fail(f"{page}: does not describe {var}")
    if version not in text:
        fail(f"{page}: does not carry the version {version}")

    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
