-- Nested integer loops: 6000 x 6000 steps.
local function loop(n)
  local sum = 0
  for i = 1, n do
    for j = 1, n do
      sum = sum + (i % 7) + (j % 3)
    end
  end
  return sum
end
print(loop(6000))
