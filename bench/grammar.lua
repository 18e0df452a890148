-- Recursive-descent parser of the arithmetic-expression grammar that
-- bench/grammar.st and bench/grammar_bench.cpp match with the PEG engine:
--   expr: term (ADDOP term)*   term: factor (MULOP factor)*
--   factor: NUM | "(" expr ")"
-- over one expression of about 1 MB, building a tree of the same shape
-- (a node per rule, repetition, group and token), once, like bench/grammar.st.
-- Prints the node count; the parse time goes to standard error.
local chunks = {"12*(3+45)-6/7+", "890-(1*23)+4+", "5/(67-8)*9+", "1234+56*7-"}
local parts, size, i = {}, 0, 0
while size < 1048576 do
  local c = chunks[i % 4 + 1]
  parts[#parts + 1] = c
  size = size + #c
  i = i + 1
end
parts[#parts + 1] = "0"
local text = table.concat(parts)
local count = 0

local function leaf(name, pat, pos)
  local s, e = string.find(text, pat, pos)
  if not s then return nil end
  count = count + 1
  return e + 1, {name = name, text = string.sub(text, s, e), start = pos, stop = e + 1}
end

local expr

local function factor(pos)
  local p, n = leaf("NUM", "^[0-9]+", pos)
  if p then
    count = count + 1
    return p, {name = "factor", children = {n}}
  end
  local p1, open = leaf('"("', "^%(", pos)
  if not p1 then return nil end
  local p2, e = expr(p1)
  if not p2 then return nil end
  local p3, close = leaf('")"', "^%)", p2)
  if not p3 then return nil end
  count = count + 1
  return p3, {name = "factor", children = {open, e, close}}
end

-- rule: first (OP first)*
local function chain(name, first, opname, oppat)
  return function(pos)
    local p, a = first(pos)
    if not p then return nil end
    local reps = {}
    while true do
      local q, op = leaf(opname, oppat, p)
      if not q then break end
      local r, b = first(q)
      if not r then break end
      count = count + 1
      reps[#reps + 1] = {name = "group", children = {op, b}}
      p = r
    end
    count = count + 2
    return p, {name = name, children = {a, {name = "*", children = reps}}}
  end
end

local term = chain("term", factor, "MULOP", "^[*/]")
expr = chain("expr", term, "ADDOP", "^[+-]")

local t0 = os.clock()
local p = expr(1)
local t = os.clock() - t0
assert(p == #text + 1)
io.stderr:write(string.format("lua recursive descent: %.3f s, %.2f MB/s\n", t, #text / t / 1048576))
print(count)
