"""sort: quicksort of 60000 pseudo-random numbers, three rounds. A 24-bit
linear congruential generator fills the list; the sort partitions around the
middle element and recurses on both parts. Prints how many neighbours were
out of order after the sorts and a 24-bit checksum of the sorted sequences."""


def quicksort(keys, low, high):
    i, j = low, high
    pivot = keys[(low + high) >> 1]
    while i <= j:
        while keys[i] < pivot:
            i += 1
        while keys[j] > pivot:
            j -= 1
        if i <= j:
            keys[i], keys[j] = keys[j], keys[i]
            i += 1
            j -= 1
    if low < j:
        quicksort(keys, low, j)
    if i < high:
        quicksort(keys, i, high)


def main():
    count = 60000
    keys = [0] * count
    seed, disorder, checksum = 4321, 0, 0
    for _ in range(3):
        for at in range(count):
            seed = (seed * 109 + 1021) & 16777215
            keys[at] = seed
        quicksort(keys, 0, count - 1)
        for at in range(count):
            if at > 0 and keys[at - 1] > keys[at]:
                disorder += 1
            checksum = (checksum * 31 + keys[at]) & 16777215
    print(disorder, checksum)


main()
