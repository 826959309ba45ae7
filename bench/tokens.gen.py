#!/usr/bin/env python3
"""Writes the standard input of the tokens workload.

The input is lines of decimal numbers of one to seven digits, separated by
blanks. The running program reads it in blocks of 49998 bytes (the most one
refill of the token buffer takes), and a number cut at a block edge would
reach it as two tokens; so the text is laid out in blocks of exactly 49998
bytes, each ending in blanks, and every reader sees the same tokens. A
linear congruential generator makes the numbers, so the file is the same on
every machine and Python version.

Usage: tokens.gen.py OUTPUT [TOKENS]
"""

import sys

BLOCK_BYTES = 49998
NUMBERS_PER_LINE = 12


def numbers(count):
    state = 2463534242
    for _ in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        digits = 1 + (state >> 16) % 7
        state = (state * 1103515245 + 12345) % 2**31
        yield (state >> 4) % 10**digits


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: tokens.gen.py OUTPUT [TOKENS]")
    count = int(sys.argv[2]) if len(sys.argv) == 3 else 600000
    values = list(numbers(count))
    lines = [
        " ".join(str(v) for v in values[k:k + NUMBERS_PER_LINE]) + "\n"
        for k in range(0, len(values), NUMBERS_PER_LINE)
    ]
    blocks = []
    block = ""
    for line in lines:
        if len(block) + len(line) > BLOCK_BYTES:
            blocks.append(block + " " * (BLOCK_BYTES - len(block)))
            block = ""
        block += line
    blocks.append(block)
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        out.write("".join(blocks))


if __name__ == "__main__":
    main()
