-- Nested integer loops: 3000 x 3000 additions.
local sum = 0
for i = 1, 3000 do
  for j = 1, 3000 do
    sum = sum + (i % 7) + (j % 3)
  end
end
print(sum)
