#!/usr/bin/env python3
"""Writes small dBASE III+ tables, each with one of the ways real tables
differ from the tidy ones, for the real-table test (real_table_test.py).

    python3 make_tables.py OUT_DIR [NAME ...]     (default: every table)

Each table NAME is written as OUT_DIR/NAME.dbf. TABLES below lists them:
the fields (name, letter, length, decimals), the key the test imports with,
the field texts of each record exactly as a dBASE program would store them,
and, where the user narrows a form field after "formc --from-dbf" (a text
or a whole number), the field and its new width.

Table layout written (dBASE III+, version byte 0x03):
    offset 0   version byte          offset 8   header length (16 bits)
    offset 1   year, month, day      offset 10  record length (16 bits)
    offset 4   record count (32)     offset 32  descriptors of 32 bytes:
    name (11 bytes, NUL-padded), type letter, 4 reserved, length, decimals,
    14 reserved; then 0x0D, the records (a blank or '*' and the field
    texts), and the end-of-file byte 0x1A. Numbers little-endian.
"""
import os
import struct
import sys


def table(fields, key, records, narrow=None):
    return {"fields": fields, "key": key, "records": records, "narrow": narrow}


TABLES = {
    # Whole numbers as wide as their dBASE field allows: ten digits, a sign
    # and ten digits, more than 32 bits, and decimals to the last place.
    "wide_numbers": table(
        [("ID", "N", 3, 0), ("POP", "N", 10, 0), ("DEBT", "N", 11, 0), ("STARS", "N", 14, 0),
         ("SHARE", "N", 12, 2), ("TINY", "N", 8, 6), ("RATE", "N", 7, 5)],
        ["ID"],
        [["  1", "1300000000", "-999999999", "  99999999999", "999999999.99", "0.000001", "0.12345"],
         ["  2", "2147483647", "-2147483648", "-9999999999999", "-99999999.99", "-0.99999", "9.99999"],
         ["  3", "         7", "          0", "             0", "        0.01", "9.999999", "-.99999"],
         ["  4", "          ", "***********", "              ", "            ", "        ", "       "]]),
    # Texts wider than the form field the user made narrower: short texts
    # padded with blanks to the dBASE width fit once the blanks go; a long
    # one does not fit at all.
    "wide_texts": table(
        [("CITY", "C", 30, 0), ("NOTE", "C", 8, 0)],
        ["NOTE"],
        [["Aachen", "a"], ["Berlin an der Spree", "b"],
         ["Ouagadougou, Burkina Faso, West Africa"[:30], "c"], ["Bonn", "d"]],
        narrow=("CITY", 20)),
    # Values a form field narrowed by the user refuses: each such record
    # gets the field's initial value, not the value of the record before.
    "refused_values": table(
        [("ID", "N", 3, 0), ("QTY", "N", 6, 0)],
        ["ID"],
        [["  1", "    12"], ["  2", "123456"], ["  3", "    34"], ["  4", "999999"], ["  5", "   567"]],
        narrow=("QTY", 3)),
    # Names equal after the cut to 8 characters: the first one is imported.
    "equal_cut_names": table(
        [("ID", "N", 3, 0), ("CUSTOMERNO", "N", 6, 0), ("CUSTOMERNAME", "C", 10, 0),
         ("CITY", "C", 8, 0)],
        ["ID"],
        [["  1", "   101", "Anna", "Bonn"], ["  2", "   202", "Bert", "Aachen"]]),
    # More than 20 fields: the ones after the 20th are not imported.
    "many_fields": table(
        [("F%02d" % i, "N" if i % 3 == 0 else "C", 6, 0) for i in range(1, 25)],
        ["F01"],
        [[("%6d" % (r * 100 + i)) if i % 3 == 0 else ("r%dc%d" % (r, i)) for i in range(1, 25)]
         for r in range(1, 4)]),
    # Control bytes and code page 437 letters inside texts: a terminal title
    # sequence, a bell, tab, line breaks, a byte that is CSI in 8-bit
    # terminals.
    "control_bytes": table(
        [("ID", "N", 3, 0), ("TEXT", "C", 24, 0)],
        ["ID"],
        [["  1", "x\x1b]2;owned\x07y"], ["  2", "tab\there"], ["  3", "two\r\nlines"],
         ["  4", "K\x94ln \x9b\x1b[31m"], ["  5", "\x7f\x01end"]]),
    # Dates no calendar has, outside the range a day number holds, blank,
    # zero, partly blank and not digits, next to sound ones.
    "bad_dates": table(
        [("ID", "N", 3, 0), ("DAY", "D", 8, 0)],
        ["ID"],
        [["  1", "19920208"], ["  2", "19921345"], ["  3", "19920230"], ["  4", "18991231"],
         ["  5", "20790606"], ["  6", "20790605"], ["  7", "19000101"], ["  8", "        "],
         ["  9", "00000000"], [" 10", "abcdefgh"], [" 11", "1992    "], [" 12", "20000229"],
         [" 13", "19000229"]]),
}


def record_bytes(fields, texts):
    row = b" "
    for (name, letter, length, dec), text in zip(fields, texts):
        b = text.encode("latin-1")
        assert len(b) <= length, (name, text)
        row += b.ljust(length, b" ")
    return row


def table_bytes(t):
    fields = t["fields"]
    reclen = 1 + sum(f[2] for f in fields)
    header = struct.pack("<BBBBIHH20x", 0x03, 126, 12, 24, len(t["records"]),
                         33 + 32 * len(fields), reclen)
    for name, letter, length, dec in fields:
        header += struct.pack("<11sc4xBB14x", name.encode(), letter.encode(), length, dec)
    rows = [record_bytes(fields, r) for r in t["records"]]
    assert all(len(r) == reclen for r in rows)
    return header + b"\r" + b"".join(rows) + b"\x1a"


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or sorted(TABLES)
    for name in names:
        with open(os.path.join(out, name + ".dbf"), "wb") as f:
            f.write(table_bytes(TABLES[name]))


if __name__ == "__main__":
    main()
