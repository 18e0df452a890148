-- Closures in collection code: every iteration makes a closure over the
-- loop's values and hands it and literal closures to collect, inject,
-- select and detect over an array of 100, and calls closures.
local function collect(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end
local function inject(t, acc, f)
  for i = 1, #t do acc = f(acc, t[i]) end
  return acc
end
local function select(t, f)
  local r = {}
  for i = 1, #t do if f(t[i]) then r[#r + 1] = t[i] end end
  return r
end
local function detect(t, f, none)
  for i = 1, #t do if f(t[i]) then return t[i] end end
  return none()
end
local data = {}
for i = 1, 100 do data[i] = i end
local function makeAdder(k) return function(x) return x + k end end
local total = 0
for i = 1, 20000 do
  local add = makeAdder(i % 7)
  local mapped = collect(data, add)
  local sum = inject(mapped, 0, function(acc, each) return acc + each end)
  local evens = select(mapped, function(each) return each % 2 == 0 end)
  local big = detect(evens, function(each) return each > (90 + (i % 5)) end, function() return 0 end)
  total = total + sum + #evens + big + add(i)
end
print(total)
