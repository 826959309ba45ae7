-- sieve: the sieve of Eratosthenes on one array of 80000 flags, run 15
-- times. Prints the number of primes below 80000 and their sum.
local flags = {}
for i = 1, 80000 do flags[i] = 0 end

local function sieve(limit)
  for i = 2, limit - 1 do flags[i] = 1 end
  local count = 0
  for i = 2, limit - 1 do
    if flags[i] ~= 0 then
      count = count + 1
      local j = i + i
      while j < limit do
        flags[j] = 0
        j = j + i
      end
    end
  end
  return count
end

local function prime_sum(limit)
  local sum = 0
  for i = 2, limit - 1 do
    if flags[i] ~= 0 then sum = sum + i end
  end
  return sum
end

local primes
for _ = 1, 15 do primes = sieve(80000) end
print(string.format("%d %d", primes, prime_sum(80000)))
