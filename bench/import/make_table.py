#!/usr/bin/env python3
"""Writes the benchmark table for dbfimport and the same rows as CSV for the
sqlite3 shell.

    python3 make_table.py OUT_DIR [RECORDS]    (default 1,000,000 records)

Fields: ID N(8,0) (the numbers 1..RECORDS shuffled), NAME C(30), CITY C(20)
(about a thousand values), AMOUNT N(12,2), BORN D (one in ten blank),
ACTIVE L, NOTE C(60). Writes bench.dbf and bench.csv (text without the
trailing blanks, a blank date as an empty value). Fixed seed.
"""
import os
import random
import struct
import sys

FIELDS = [("ID", "N", 8, 0), ("NAME", "C", 30, 0), ("CITY", "C", 20, 0),
          ("AMOUNT", "N", 12, 2), ("BORN", "D", 8, 0), ("ACTIVE", "L", 1, 0),
          ("NOTE", "C", 60, 0)]


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    rng = random.Random(20261222)
    syll = ["ka", "lo", "mi", "ne", "ra", "to", "su", "vi", "den", "berg", "burg", "feld",
            "hau", "sen", "dorf", "ing", "stadt", "wald"]
    cities = sorted({(rng.choice(syll) + rng.choice(syll) + rng.choice(syll)).capitalize()
                     for _ in range(1200)})[:1000]
    first = ["Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jan",
             "Kira", "Leo", "Mia", "Noah", "Olga", "Paul", "Rosa", "Sam", "Tom", "Ute"]
    last = [(rng.choice(syll) + rng.choice(syll)).capitalize() + rng.choice(["er", "mann", "s", ""])
            for _ in range(3000)]
    words = ["alpha", "beta", "gamma", "delta", "order", "paid", "open", "call", "mail", "note"]
    ids = list(range(1, count + 1))
    rng.shuffle(ids)

    reclen = 1 + sum(f[2] for f in FIELDS)
    header = struct.pack("<BBBBIHH20x", 3, 126, 12, 22, count, 33 + 32 * len(FIELDS), reclen)
    for name, letter, length, dec in FIELDS:
        header += struct.pack("<11sc4xBB14x", name.encode(), letter.encode(), length, dec)
    header += b"\r"

    with open(os.path.join(out, "bench.dbf"), "wb") as dbf, \
            open(os.path.join(out, "bench.csv"), "w") as csv:
        dbf.write(header)
        rows, lines = [], []
        for i in range(count):
            name = "%s %s" % (rng.choice(first), rng.choice(last))
            city = rng.choice(cities)
            amount = "%.2f" % (rng.randint(-1000000, 100000000) / 100.0)
            born = "" if rng.random() < 0.1 else "%04d%02d%02d" % (
                rng.randint(1920, 2010), rng.randint(1, 12), rng.randint(1, 28))
            active = "T" if rng.random() < 0.7 else "F"
            note = " ".join(rng.choice(words) for _ in range(rng.randint(0, 8)))
            rows.append(" %8d%-30s%-20s%12s%-8s%s%-60s" % (ids[i], name, city, amount, born,
                                                          active, note))
            lines.append("%d,%s,%s,%s,%s,%d,%s\n" % (ids[i], name, city, amount, born,
                                                     active == "T", note))
            if len(rows) == 10000:
                dbf.write("".join(rows).encode("ascii"))
                csv.write("".join(lines))
                rows, lines = [], []
        dbf.write("".join(rows).encode("ascii") + b"\x1a")
        csv.write("".join(lines))


if __name__ == "__main__":
    main()
