-- Sieve of Eratosthenes up to 2,000,000, five times.
local function sieve(n)
  local flags = {}
  for i = 1, n do flags[i] = true end
  local count = 0
  for i = 2, n do
    if flags[i] then
      count = count + 1
      for k = i + i, n, i do flags[k] = false end
    end
  end
  return count
end
local count
for round = 1, 5 do count = sieve(2000000) end
print(count)
