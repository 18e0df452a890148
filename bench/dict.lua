-- Dictionaries: 200,000 integer keys and 200,000 string keys, stored, read and removed, three times.
local sum = 0
for round = 1, 3 do
  local ints = {}
  for i = 1, 200000 do ints[i] = i * 2 end
  for i = 1, 200000 do sum = sum + ints[i] end
  local strs = {}
  local size = 0
  for i = 1, 200000 do strs["k" .. i] = i; size = size + 1 end
  for i = 1, 200000 do
    local key = "k" .. i
    if strs[key] ~= nil then sum = sum + strs[key] end
  end
  for i = 1, 200000, 2 do strs["k" .. i] = nil; size = size - 1 end
  sum = sum + size + 200000
end
print(sum)
