-- tak: the Takeuchi function. Prints tak(28, 14, 7).
local function tak(x, y, z)
  if y < x then
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
  end
  return z
end

print(string.format("%d", tak(28, 14, 7)))
