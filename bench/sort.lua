-- sort: quicksort of 60000 pseudo-random numbers, three rounds. A 24-bit
-- linear congruential generator fills the array; the sort partitions around
-- the middle element and recurses on both parts. Prints how many neighbours
-- were out of order after the sorts and a 24-bit checksum of the sorted
-- sequences.
local keys = {}

local function quicksort(low, high)
  local i, j = low, high
  local pivot = keys[math.floor((low + high) / 2)]
  while i <= j do
    while keys[i] < pivot do i = i + 1 end
    while keys[j] > pivot do j = j - 1 end
    if i <= j then
      keys[i], keys[j] = keys[j], keys[i]
      i = i + 1
      j = j - 1
    end
  end
  if low < j then quicksort(low, j) end
  if i < high then quicksort(i, high) end
end

local count = 60000
local seed, disorder, checksum = 4321, 0, 0
for _ = 1, 3 do
  for at = 1, count do
    seed = (seed * 109 + 1021) % 16777216
    keys[at] = seed
  end
  quicksort(1, count)
  for at = 1, count do
    if at > 1 and keys[at - 1] > keys[at] then disorder = disorder + 1 end
    checksum = (checksum * 31 + keys[at]) % 16777216
  end
end
print(string.format("%d %d", disorder, checksum))
