-- Strings: build 200,000 items with a buffer, split them again and search, five times.
local hits = 0
for round = 1, 5 do
  local parts = {}
  for i = 1, 200000 do
    parts[#parts + 1] = "item-"
    parts[#parts + 1] = tostring(i)
    parts[#parts + 1] = ";"
  end
  local text = table.concat(parts)
  local pieces = {}
  local from = 1
  while true do
    local at = string.find(text, ";", from, true)
    if not at then pieces[#pieces + 1] = string.sub(text, from); break end
    pieces[#pieces + 1] = string.sub(text, from, at - 1)
    from = at + 1
  end
  for _, p in ipairs(pieces) do
    if string.find(p, "77", 1, true) then hits = hits + 1 end
  end
  local found = string.find(text, "item-199999;", 1, true)
  hits = hits + (#text - found) + #pieces
end
print(hits)
