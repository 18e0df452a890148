-- Collection loops: do/collect/select/inject over a 1,000,000-element array
-- and a second array grown by appending, with ipairs loops, three rounds each.
local n = 1000000
local a = {}
for i = 1, n do a[i] = i % 1000 end
local oc = {}
for i = 1, n do oc[#oc + 1] = i % 1000 end

local function rounds(t, with_last)
  local check = 0
  for _ = 1, 3 do
    local sum = 0
    for _, x in ipairs(t) do sum = sum + x end
    local r = {}
    for i, x in ipairs(t) do r[i] = x * 2 end
    if with_last then check = check + sum + r[n] else check = check + sum + #r end
    r = {}
    for _, x in ipairs(t) do if x % 2 == 0 then r[#r + 1] = x end end
    check = check + #r
    local acc = 0
    for _, x in ipairs(t) do acc = acc + x end
    check = check + acc
  end
  return check
end
print(rounds(a, true))
print(rounds(oc, false))
