-- loop: a while-loop integer kernel driven by a 24-bit linear congruential
-- generator. Masks to 2^k - 1 are written as floored remainders modulo 2^k,
-- which agree with them for every sign and run in Lua 5.4 and LuaJIT alike.
local function kernel()
  local i, x, s = 0, 12345, 0
  while i < 2000000 do
    x = (x * 109 + 1021) % 16777216
    local t = x % 4096
    if x % 256 < 128 then
      s = (s + t) % 16777216
    else
      s = (s - t) % 16777216
    end
    i = i + 1
  end
  return s
end

print(string.format("%d", kernel()))
