-- N-body style integer and array code: 400 bodies on a grid, 100 steps of pairwise pulls.
local function simulate(n, steps)
  local px, py, vx, vy = {}, {}, {}, {}
  for i = 1, n do
    px[i] = (i * 7919) % 1000
    py[i] = (i * 104729) % 1000
    vx[i] = 0
    vy[i] = 0
  end
  for s = 1, steps do
    for i = 1, n do
      for j = 1, n do
        local dx = px[j] - px[i]
        local dy = py[j] - py[i]
        vx[i] = vx[i] + ((dx % 9) - 4)
        vy[i] = vy[i] + ((dy % 9) - 4)
      end
    end
    for i = 1, n do
      px[i] = (px[i] + vx[i]) % 1000
      py[i] = (py[i] + vy[i]) % 1000
    end
  end
  local check = 0
  for i = 1, n do check = check + px[i] * 31 + py[i] end
  return check
end
print(simulate(400, 100))
