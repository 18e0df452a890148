-- Closure-heavy code: make and call 2,000,000 counter closures.
local function makeCounter(start)
  local n = start
  return function() n = n + 1; return n end
end
local total = 0
for i = 1, 2000000 do
  local c = makeCounter(i)
  c()
  total = total + c() - i
end
print(total)
