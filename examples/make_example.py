#!/usr/bin/env python3
"""Writes the bundled example dBASE III+ table customers.dbf (with its memo
file customers.dbt) for dbfimport: 300 customers with text, whole and
decimal numbers, dates (a few blank), logicals and a memo field.

The records come from a fixed seed, so the files are the same on every run.

    python3 examples/make_example.py [OUTPUT_DIR]

Table layout written (dBASE III+, version byte 0x83 = with memo file):
    header 32 bytes, 7 descriptors of 32 bytes, terminator 0x0D, records,
    end-of-file byte 0x1A. Fields:
    CUSTNO N(6,0)  NAME C(24)  CITY C(16)  BALANCE N(10,2)  SINCE D(8)
    ACTIVE L(1)    NOTES M(10)
Memo file: 512-byte blocks; block 0 holds the next free block number
(32-bit little-endian); each memo text ends with two 0x1A bytes.
"""
import os
import random
import struct
import sys

FIELDS = [
    ("CUSTNO", "N", 6, 0),
    ("NAME", "C", 24, 0),
    ("CITY", "C", 16, 0),
    ("BALANCE", "N", 10, 2),
    ("SINCE", "D", 8, 0),
    ("ACTIVE", "L", 1, 0),
    ("NOTES", "M", 10, 0),
]
RECORDS = 300
FIRST = ["Anna", "Bernd", "Carla", "Dieter", "Elena", "Frank", "Greta", "Hans", "Ines",
         "Jonas", "Karin", "Lukas", "Maria", "Nils", "Olga", "Paul", "Rita", "Sven",
         "Tanja", "Uwe"]
LAST = ["Adler", "Bauer", "Claasen", "Dorn", "Eckert", "Fischer", "Graf", "Huber",
        "Jansen", "Keller", "Lorenz", "Meyer", "Neumann", "Otto", "Peters", "Richter",
        "Schulz", "Thiel", "Vogel", "Weber", "Zander"]
CITIES = ["Aachen", "Berlin", "Bremen", "Dresden", "Essen", "Hamburg", "Kiel",
          "Leipzig", "Mainz", "Muenchen", "Rostock", "Ulm"]
NOTES = ["Prefers mail.", "Pays early.", "Call before delivery.", "Second address in file.",
         "Asked for a catalogue."]


def records(rng):
    numbers = rng.sample(range(1000, 999999), RECORDS)
    for i in range(RECORDS):
        name = "%s %s" % (rng.choice(FIRST), rng.choice(LAST))
        city = rng.choice(CITIES)
        balance = rng.randint(-500000, 9999999) / 100.0
        if i % 17 == 5:
            since = " " * 8
        else:
            since = "%04d%02d%02d" % (rng.randint(1985, 2024), rng.randint(1, 12),
                                      rng.randint(1, 28))
        active = rng.choice("TTTFYN?")
        memo = rng.choice(NOTES) if i % 4 == 0 else None
        yield numbers[i], name, city, balance, since, active, memo


def build(rng):
    memo_blocks = [b""]  # block 0: header, filled in at the end
    rows = []
    for custno, name, city, balance, since, active, memo in records(rng):
        if memo is None:
            memo_ref = " " * 10
        else:
            memo_ref = "%10d" % len(memo_blocks)
            text = memo.encode("ascii") + b"\x1a\x1a"
            blocks = (len(text) + 511) // 512
            text = text.ljust(blocks * 512, b"\0")
            for b in range(blocks):
                memo_blocks.append(text[b * 512:(b + 1) * 512])
        row = (b" " + ("%6d" % custno).encode() + name.ljust(24).encode() +
               city.ljust(16).encode() + ("%10.2f" % balance).encode() + since.encode() +
               active.encode() + memo_ref.encode())
        rows.append(row)
    reclen = 1 + sum(f[2] for f in FIELDS)
    assert all(len(r) == reclen for r in rows)
    header = struct.pack("<BBBBIHH20x", 0x83, 124, 12, 22, len(rows),
                         33 + 32 * len(FIELDS), reclen)
    for name, letter, length, dec in FIELDS:
        header += struct.pack("<11sc4xBB14x", name.encode(), letter.encode(), length, dec)
    table = header + b"\r" + b"".join(rows) + b"\x1a"
    memo_blocks[0] = struct.pack("<I", len(memo_blocks)).ljust(512, b"\0")
    return table, b"".join(memo_blocks)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    table, memo = build(random.Random(1991))
    with open(os.path.join(out, "customers.dbf"), "wb") as f:
        f.write(table)
    with open(os.path.join(out, "customers.dbt"), "wb") as f:
        f.write(memo)


if __name__ == "__main__":
    main()
