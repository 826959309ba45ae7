"""tokens: token input over megabytes of decimal numbers. Reads standard input
in blocks of 49998 bytes, splits each block into tokens at white space and
converts each token digit by digit. Prints the number of tokens, their sum in
24 bits and a 24-bit hash of the sequence."""

import sys


def main():
    read = sys.stdin.buffer.read
    count = total = hash_ = 0
    while True:
        block = read(49998)
        if not block:
            break
        for token in block.split():
            value = 0
            for digit in token:
                value = value * 10 + (digit - 48)
            count += 1
            total = (total + value) & 16777215
            hash_ = (hash_ * 31 + value) & 16777215
    print(count, total, hash_)


main()
