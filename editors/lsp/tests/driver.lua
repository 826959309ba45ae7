-- Drives the language server through Neovim's own LSP client, headless.
--
-- Reads a plan (JSON, path in $VARLOK_LSP_PLAN) of steps and writes what
-- the client received for each step (JSON, path in $VARLOK_LSP_OUT):
--   {"op": "open", "file": PATH, "debounce": MS} edit the file, start and attach the server;
--                                                changes are sent MS after the last (the
--                                                client's own default when not given)
--   {"op": "diagnostics", "empty": BOOL}         wait until the buffer's diagnostics are
--                                                (non-)empty, then record them
--   {"op": "set_lines", "first": N, "last": M, "lines": [...]}
--                                                replace lines first..last-1 (from 0)
--   {"op": "request", "method": M, "position": {line, character}, "params": {...}}
--                                                a request at a position of the buffer
--   {"op": "rename", "position": P, "newName": S} ask for a rename and apply its edit
--   {"op": "command", "command": C}              run the Ex command C on the buffer
--   {"op": "text"}                               the buffer's lines
-- Each record is {"op", "result"} or {"op", "error"}. Times are recorded in
-- milliseconds as "ms" where a step waits for the server.
local plan = vim.fn.json_decode(table.concat(vim.fn.readfile(os.getenv('VARLOK_LSP_PLAN')), '\n'))
local server = os.getenv('VARLOK_LSP_SERVER')
local out = {}
local client_id, bufnr
local timeout = 20000

local function record(entry)
  table.insert(out, entry)
end

local function finish(code)
  vim.fn.writefile({ vim.fn.json_encode(out) }, os.getenv('VARLOK_LSP_OUT'))
  if client_id then
    vim.lsp.stop_client(client_id, true)
  end
  vim.cmd((code == 0 and 'qa!') or 'cq!')
end

local function now_ms()
  return vim.loop.hrtime() / 1e6
end

local function text_params(position, extra)
  local params = { textDocument = { uri = vim.uri_from_bufnr(bufnr) }, position = position }
  for k, v in pairs(extra or {}) do
    params[k] = v
  end
  return params
end

local steps = {}

function steps.open(step)
  vim.cmd('edit! ' .. vim.fn.fnameescape(step.file))
  bufnr = vim.api.nvim_get_current_buf()
  client_id = vim.lsp.start_client({
    name = 'varlok',
    cmd = { 'node', server, '--stdio' },
    root_dir = vim.fn.fnamemodify(step.file, ':h'),
    flags = step.debounce and { debounce_text_changes = step.debounce } or nil,
  })
  vim.lsp.buf_attach_client(bufnr, client_id)
  local client = vim.lsp.get_client_by_id(client_id)
  local ok = vim.wait(timeout, function() return client.initialized end, 10)
  record({ op = 'open', result = { initialized = ok, capabilities = client.server_capabilities } })
end

function steps.diagnostics(step)
  local start = now_ms()
  local ok = vim.wait(timeout, function()
    local n = #vim.diagnostic.get(bufnr)
    if step.empty then return n == 0 end
    return n > 0
  end, 1)
  local list = {}
  for _, d in ipairs(vim.diagnostic.get(bufnr)) do
    table.insert(list, { lnum = d.lnum, col = d.col, end_lnum = d.end_lnum, end_col = d.end_col,
                         message = d.message, severity = d.severity, source = d.source })
  end
  record({ op = 'diagnostics', result = list, waited = ok, ms = now_ms() - start })
end

function steps.set_lines(step)
  vim.api.nvim_buf_set_lines(bufnr, step.first, step.last, false, step.lines)
  record({ op = 'set_lines', result = true })
end

function steps.request(step)
  local client = vim.lsp.get_client_by_id(client_id)
  local start = now_ms()
  local response, err = client.request_sync(step.method, text_params(step.position, step.params), timeout, bufnr)
  if response == nil then
    record({ op = 'request', method = step.method, error = tostring(err) })
  elseif response.err then
    record({ op = 'request', method = step.method, error = response.err.message, ms = now_ms() - start })
  else
    record({ op = 'request', method = step.method, result = response.result, ms = now_ms() - start })
  end
end

function steps.rename(step)
  local client = vim.lsp.get_client_by_id(client_id)
  local params = text_params(step.position, { newName = step.newName })
  local response = client.request_sync('textDocument/rename', params, timeout, bufnr)
  if response == nil or response.err then
    record({ op = 'rename', error = response and response.err.message or 'no answer' })
    return
  end
  vim.lsp.util.apply_workspace_edit(response.result, client.offset_encoding)
  record({ op = 'rename', result = vim.api.nvim_buf_get_lines(bufnr, 0, -1, false) })
end

function steps.command(step)
  vim.cmd(step.command)
  record({ op = 'command', result = true })
end

function steps.text()
  record({ op = 'text', result = vim.api.nvim_buf_get_lines(bufnr, 0, -1, false) })
end

local ok, message = pcall(function()
  for _, step in ipairs(plan) do
    steps[step.op](step)
  end
end)
if not ok then
  record({ op = 'driver', error = tostring(message) })
  finish(1)
else
  finish(0)
end
