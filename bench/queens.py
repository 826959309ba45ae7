"""queens: counts the ways to place n queens on an n by n board, for every n
from 1 to 11, by backtracking over lists of occupied columns and diagonals.
Prints the eleven counts on one line."""


def solve(size):
    cols = [0] * size
    rising = [0] * (2 * size)
    falling = [0] * (2 * size)
    solutions = 0

    def place(row):
        nonlocal solutions
        if row == size:
            solutions += 1
            return
        for col in range(size):
            if cols[col] == 0 and rising[row + col] == 0 and falling[row + size - col] == 0:
                cols[col] = 1
                rising[row + col] = 1
                falling[row + size - col] = 1
                place(row + 1)
                cols[col] = 0
                rising[row + col] = 0
                falling[row + size - col] = 0

    place(0)
    return solutions


print(" ".join(str(solve(n)) for n in range(1, 12)))
