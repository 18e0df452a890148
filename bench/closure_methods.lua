-- Closures made by methods: every iteration of a counting loop gets an adder
-- closure from another method and calls it inside inject's function, maps
-- with a function held in a variable, detects with a function comparing
-- against a limit that changes every iteration, and calls a counter closure
-- made by a method.
local Pipeline = {}
Pipeline.__index = Pipeline

local function collect(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end
local function inject(t, acc, f)
  for i = 1, #t do acc = f(acc, t[i]) end
  return acc
end
local function detect(t, f, none)
  for i = 1, #t do if f(t[i]) then return t[i] end end
  return none()
end

function Pipeline.new(data) return setmetatable({data = data}, Pipeline) end
function Pipeline:adder(k) return function(x) return x + k end end
function Pipeline:counterFrom(start)
  local n = start
  return function() n = n + 1; return n end
end
function Pipeline:run(iterations)
  local total = 0
  local square = function(x) return x * x % 97 end
  local data = self.data
  for i = 1, iterations do
    local add = self:adder(i)
    local sum = inject(data, 0, function(acc, x) return acc + add(x) end)
    local mapped = collect(data, square)
    local limit = i % 90 + 5
    local found = detect(data, function(x) return x > limit end, function() return 0 end)
    local counter = self:counterFrom(i)
    counter()
    total = total + sum + mapped[i % 100 + 1] + found + counter()
  end
  return total
end

local data = {}
for i = 1, 100 do data[i] = i end
print(Pipeline.new(data):run(20000))
