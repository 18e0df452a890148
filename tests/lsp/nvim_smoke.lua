-- A language-server session driven by Neovim itself (0.7+): diagnostics,
-- an edit sent by Neovim's own incremental sync, hover, definition,
-- completion, and a rename saved to files with non-ASCII and bracketed names.  Reads MORLIX_ST and WORKDIR from the environment; ends with
-- status 0 when every check passed, 1 otherwise.
local exe = os.getenv('MORLIX_ST')
local dir = os.getenv('WORKDIR')

local function fail(msg)
  io.stderr:write('FAIL nvim: ' .. msg .. '\n')
  vim.cmd('cquit 1')
end

local function check(cond, msg)
  if not cond then fail(msg) end
  return cond
end

local ok, err = pcall(function()
  local id = vim.lsp.start_client({ name = 'morlix', cmd = { exe, 'lsp' }, root_dir = dir })
  check(id ~= nil, 'the client did not start')
  vim.cmd('edit ' .. dir .. '/main.st')
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, id)

  check(vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 50), 'no diagnostic for the error')
  local d = vim.diagnostic.get(buf)[1]
  check(d.lnum == 0 and d.col == 9 and d.source == 'parser', 'wrong diagnostic: ' .. vim.inspect(d))

  -- Insert the missing operand; Neovim sends a ranged change.
  vim.api.nvim_buf_set_text(buf, 0, 9, 0, 9, { '4' })
  check(vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 50), 'the diagnostic did not clear')

  local client = vim.lsp.get_client_by_id(id)
  local uri = vim.uri_from_bufnr(buf)
  local function request(method, line, character)
    local params = { textDocument = { uri = uri }, position = { line = line, character = character } }
    local res, e = client.request_sync(method, params, 10000, buf)
    check(res ~= nil and res.err == nil, method .. ' failed: ' .. vim.inspect(e or res))
    return res.result
  end

  local hover = request('textDocument/hover', 1, 9)
  check(hover and hover.contents and hover.contents.value:find('**Foo >> frob:**', 1, true)
        and hover.contents.value:find('lib.st', 1, true), 'hover: ' .. vim.inspect(hover))

  local def = request('textDocument/definition', 1, 9)
  check(def and def.uri and def.uri:sub(-6) == 'lib.st' and def.range.start.line == 1,
        'definition: ' .. vim.inspect(def))

  local items = request('textDocument/completion', 1, 10)
  local found = false
  for _, item in ipairs(items or {}) do
    if item.label == 'frob:' and item.insertText == 'frob: ${1}' then found = true end
  end
  check(found, 'completion: ' .. vim.inspect(items))

  -- Rename across two files whose names Neovim spells with percent escapes
  -- of its own (caf%c3%a9.st, x%5b1%5d.st), then save: each file must be
  -- edited exactly once, although the server also finds them on disk.
  local cafe = dir .. '/caf\195\169.st'
  local other = dir .. '/x[1].st'
  vim.cmd('edit ' .. vim.fn.fnameescape(other))
  vim.lsp.buf_attach_client(vim.api.nvim_get_current_buf(), id)
  vim.cmd('edit ' .. vim.fn.fnameescape(cafe))
  local cafe_buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(cafe_buf, id)
  local cafe_uri = vim.uri_from_bufnr(cafe_buf)
  check(cafe_uri:find('%c3%a9', 1, true), 'Neovim spells the URI otherwise: ' .. cafe_uri)
  local res, e = client.request_sync('textDocument/rename', {
    textDocument = { uri = cafe_uri }, position = { line = 1, character = 9 }, newName = 'longerName',
  }, 10000, cafe_buf)
  check(res ~= nil and res.err == nil and res.result, 'rename failed: ' .. vim.inspect({e, res, vim.api.nvim_buf_get_lines(cafe_buf, 0, -1, false)}))
  local uris = vim.tbl_keys(res.result.changes or {})
  check(#uris == 2, 'rename edits ' .. #uris .. ' documents: ' .. vim.inspect(uris))
  vim.lsp.util.apply_workspace_edit(res.result, client.offset_encoding or 'utf-16')
  vim.cmd('silent wall')
  local function file_text(path)
    local f = assert(io.open(path, 'rb'))
    local text = f:read('*a')
    f:close()
    return text
  end
  check(file_text(cafe) == 'Object subclass: #Foo.\nFoo >> longerName\n    ^ 1!\n',
        'caf\195\169.st after the rename: ' .. vim.inspect(file_text(cafe)))
  check(file_text(other) == 'Foo new longerName printNl.\n',
        'x[1].st after the rename: ' .. vim.inspect(file_text(other)))

  vim.lsp.stop_client(id)
  vim.wait(5000, function() return vim.lsp.get_client_by_id(id) == nil end, 50)
end)
if not ok then fail(tostring(err)) end
print('ok nvim')
vim.cmd('qa!')
