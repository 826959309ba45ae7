-- putchar: character output, one write per character. Writes 46000 lines of
-- 80 printable characters (a diagonal pattern of the 64 characters from '!'
-- on), each followed by a newline.
local write, char = io.write, string.char

for line = 0, 45999 do
  for col = 0, 79 do
    write(char(33 + (line + col) % 64))
  end
  write("\n")
end
