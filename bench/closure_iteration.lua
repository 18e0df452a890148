-- Closure-heavy collection code: every iteration makes a counter closure (as
-- closures.lua does) and a closure over it, maps and folds an array of 100
-- with closures made in the iteration, and calls closures.
local function collect(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end
local function inject(t, acc, f)
  for i = 1, #t do acc = f(acc, t[i]) end
  return acc
end
local data = {}
for i = 1, 100 do data[i] = i end
local function makeCounter(start)
  local n = start
  return function() n = n + 1; return n end
end
local total = 0
for i = 1, 20000 do
  local counter = makeCounter(i)
  local scale = function(x) return x * 2 + counter() end
  local scaled = collect(data, scale)
  local sum = inject(scaled, 0, function(acc, x) return acc + x end)
  total = total + sum + scale(i) - inject(data, 0, function(acc, x) return acc + counter() end)
end
print(total)
