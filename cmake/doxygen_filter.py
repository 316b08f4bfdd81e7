#!/usr/bin/env python3
"""Doxygen input filter for the public headers: their comments are plain //
comments, which Doxygen would skip. The opening comment of a file becomes the
file's description, every other comment block the description of the
declaration below it, and a comment after code on the same line the
description of that member. The file itself is not changed."""
import re
import sys

out = []
at_top = True
in_block = False
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    for line in f:
        line = line.rstrip("\n")
        m = re.match(r"^(\s*)//(?!/)\s?(.*)$", line)
        if m:
            if at_top and not in_block:
                out.append("/// \\file")
            out.append(m.group(1) + "/// " + m.group(2))
            in_block = True
            continue
        if in_block and at_top:
            at_top = False
        in_block = False
        if line.strip() and not line.lstrip().startswith("#"):
            at_top = False
        out.append(re.sub(r"(\S.*?)\s//(?!/)\s?(.*)$", r"\1 ///< \2", line))
print("\n".join(out))
