"""Doxygen input filter: the headers document in plain // comments. A
comment line of its own documents what follows it; a comment after code on
the same line documents that code."""
import re
import sys

own_line = re.compile(r"^(\s*)//(?!/)\s?(.*)$")
after_code = re.compile(r"^(\s*[^\s/\"].*?[;,]|\s*[A-Za-z_][A-Za-z_0-9]*(?:\s*=\s*[^/\"]+)?)\s*//(?!/)\s?(.*)$")

with open(sys.argv[1], encoding="utf-8") as f:
    for line in f.read().split("\n"):
        m = own_line.match(line)
        if m:
            print(f"{m.group(1)}/// {m.group(2)}")
            continue
        m = after_code.match(line)
        print(f"{m.group(1)} ///< {m.group(2)}" if m else line)
