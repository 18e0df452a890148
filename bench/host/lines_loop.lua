-- Counts the lines of the file named by the first argument with io.lines.
local n = 0
for _ in io.lines(arg[1]) do n = n + 1 end
print(n)
