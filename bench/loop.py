"""loop: a while-loop integer kernel driven by a 24-bit linear congruential
generator."""


def kernel():
    i, x, s = 0, 12345, 0
    while i < 2000000:
        x = (x * 109 + 1021) & 16777215
        t = x & 4095
        if (x & 255) < 128:
            s = (s + t) & 16777215
        else:
            s = (s - t) & 16777215
        i += 1
    return s


print(kernel())
