"""putchar: character output, one write per character. Writes 46000 lines of
80 printable characters (a diagonal pattern of the 64 characters from '!' on),
each followed by a newline."""

import sys


def main():
    write = sys.stdout.write
    for line in range(46000):
        for col in range(80):
            write(chr(33 + ((line + col) & 63)))
        write("\n")


main()
