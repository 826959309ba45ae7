"""sieve: the sieve of Eratosthenes on one list of 80000 flags, run 15 times.
Prints the number of primes below 80000 and their sum."""


def sieve(flags, limit):
    for i in range(2, limit):
        flags[i] = 1
    count = 0
    for i in range(2, limit):
        if flags[i]:
            count += 1
            j = i + i
            while j < limit:
                flags[j] = 0
                j += i
    return count


def prime_sum(flags, limit):
    total = 0
    for i in range(2, limit):
        if flags[i]:
            total += i
    return total


def main():
    flags = [0] * 80000
    primes = 0
    for _ in range(15):
        primes = sieve(flags, 80000)
    print(primes, prime_sum(flags, 80000))


main()
