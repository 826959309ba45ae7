-- tokens: token input over megabytes of decimal numbers. Reads standard
-- input in blocks of 49998 bytes, splits each block into tokens at white
-- space and converts each token digit by digit. Prints the number of tokens,
-- their sum in 24 bits and a 24-bit hash of the sequence.
local byte = string.byte
local count, total, hash = 0, 0, 0

while true do
  local block = io.read(49998)
  if not block then break end
  for token in block:gmatch("%S+") do
    local value = 0
    for k = 1, #token do
      value = value * 10 + (byte(token, k) - 48)
    end
    count = count + 1
    total = (total + value) % 16777216
    hash = (hash * 31 + value) % 16777216
  end
end
print(string.format("%d %d %d", count, total, hash))
