#!/usr/bin/env python3
"""Prints the Nth fenced code block (from 1) of a README section, so that tests run the examples
exactly as the README shows them. Usage: readme_block.py README "SECTION HEADING" N"""
import sys

path, heading, wanted = sys.argv[1], sys.argv[2], int(sys.argv[3])
in_section = in_block = False
count = 0
lines = []
for line in open(path, encoding="utf-8"):
    if line.startswith("## "):
        in_section = line[3:].strip() == heading
        continue
    if not in_section:
        continue
    if line.startswith("```"):
        if in_block and count == wanted:
            sys.stdout.write("".join(lines))
            sys.exit(0)
        in_block = not in_block
        if in_block:
            count += 1
        continue
    if in_block and count == wanted:
        lines.append(line)
sys.exit("%s: no block %d in the section \"%s\"" % (path, wanted, heading))
