-- Recursive calls: fib 30.
local Bench = {}
Bench.__index = Bench
function Bench:fib(n)
  if n < 2 then return n end
  return self:fib(n - 1) + self:fib(n - 2)
end
print(setmetatable({}, Bench):fib(30))
