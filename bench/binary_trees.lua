-- Binary trees: the twin of binary_trees.st.
local function bottom_up(depth)
  if depth > 0 then
    return { bottom_up(depth - 1), bottom_up(depth - 1) }
  end
  return {}
end
local function check(t)
  if t[1] == nil then return 1 end
  return 1 + check(t[1]) + check(t[2])
end
local max_depth = 14
print(check(bottom_up(max_depth + 1)))
local long_lived = bottom_up(max_depth)
for d = 4, max_depth, 2 do
  local iterations = 1 << (max_depth - d + 4)
  local c = 0
  for _ = 1, iterations do c = c + check(bottom_up(d)) end
  print(c)
end
print(check(long_lived))
