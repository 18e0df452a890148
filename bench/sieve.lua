-- Sieve of Eratosthenes up to 2,000,000, five times.
local count
for round = 1, 5 do
  local flags = {}
  for i = 1, 2000000 do flags[i] = true end
  count = 0
  for i = 2, 2000000 do
    if flags[i] then
      count = count + 1
      for k = i + i, 2000000, i do flags[k] = false end
    end
  end
end
print(count)
