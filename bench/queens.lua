-- queens: counts the ways to place n queens on an n by n board, for every n
-- from 1 to 11, by backtracking over arrays of occupied columns and
-- diagonals. Prints the eleven counts on one line.
local cols, rising, falling = {}, {}, {}
local size, solutions = 0, 0

local function place(row)
  if row > size then
    solutions = solutions + 1
    return
  end
  for col = 1, size do
    if cols[col] == 0 and rising[row + col] == 0 and falling[row - col + size] == 0 then
      cols[col] = 1
      rising[row + col] = 1
      falling[row - col + size] = 1
      place(row + 1)
      cols[col] = 0
      rising[row + col] = 0
      falling[row - col + size] = 0
    end
  end
end

local counts = {}
for n = 1, 11 do
  size = n
  for k = 1, 2 * n do
    cols[k], rising[k], falling[k] = 0, 0, 0
  end
  solutions = 0
  place(1)
  counts[n] = string.format("%d", solutions)
end
print(table.concat(counts, " "))
