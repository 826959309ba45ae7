-- Headless Neovim on the debug adapter: a session of the protocol over the
-- adapter's standard input and output, of the shape the client's sessions
-- have (session:request(command, arguments, callback(err, result))), with
-- the editor support's varlok.dap (editors/vim/lua) on it. It launches
-- $VARLOK_NVIM_PROGRAM with a breakpoint on line $VARLOK_NVIM_LINE, and at
-- the stop follows the variable $VARLOK_NVIM_NAME to its write, then to the
-- write of that value's first source; what each step gave (the reply and
-- where the program then stands) goes to $VARLOK_NVIM_OUT as JSON:
-- {stop, steps = {{what, reply, text, reason, frames}, ...}} or {error}.
local uv = vim.loop
local out = { steps = {} }
local function finish()
  local ok, text = pcall(vim.fn.json_encode, out)
  vim.fn.writefile({ ok and text or vim.fn.json_encode({ error = 'unwritable: ' .. tostring(text) }) },
    os.getenv('VARLOK_NVIM_OUT'))
  vim.cmd('qa!')
end
local function fail(what)
  out.error = tostring(type(what) == 'table' and (what.message or vim.inspect(what)) or what)
  finish()
end

local Session = {}
Session.__index = Session

local function connect(command, args)
  local s = setmetatable({ seq = 0, pending = {}, events = {}, buffer = '' }, Session)
  s.stdin = uv.new_pipe(false)
  s.stdout = uv.new_pipe(false)
  s.handle = uv.spawn(command, { args = args, stdio = { s.stdin, s.stdout, nil } }, function() end)
  s.stdout:read_start(function(_, chunk)
    if chunk then vim.schedule(function() s:feed(chunk) end) end
  end)
  return s
end

function Session:feed(chunk)
  self.buffer = self.buffer .. chunk
  while true do
    local head_end = self.buffer:find('\r\n\r\n', 1, true)
    if not head_end then return end
    local length = tonumber(self.buffer:sub(1, head_end):match('Content%-Length: *(%d+)'))
    if #self.buffer < head_end + 3 + length then return end
    local body = self.buffer:sub(head_end + 4, head_end + 3 + length)
    self.buffer = self.buffer:sub(head_end + 4 + length)
    local m = vim.fn.json_decode(body)
    if m.type == 'response' then
      local cb = self.pending[m.request_seq]
      self.pending[m.request_seq] = nil
      if cb then
        if m.success then cb(nil, m.body) else cb({ message = m.message }) end
      end
    elseif m.type == 'event' then
      local listeners = self.events[m.event] or {}
      self.events[m.event] = {}
      for _, f in ipairs(listeners) do f(m.body) end
    end
  end
end

function Session:request(command, arguments, cb)
  self.seq = self.seq + 1
  self.pending[self.seq] = cb or function() end
  local body = vim.fn.json_encode({ seq = self.seq, type = 'request', command = command, arguments = arguments or vim.empty_dict() })
  self.stdin:write(string.format('Content-Length: %d\r\n\r\n%s', #body, body))
end

-- Calls f once, at the next `event`.
function Session:once(event, f)
  self.events[event] = self.events[event] or {}
  table.insert(self.events[event], f)
end

local varlok = require('varlok.dap')
local program = os.getenv('VARLOK_NVIM_PROGRAM')
local s = connect('node', { os.getenv('VARLOK_NVIM_ADAPTER') })

-- Where the program stands: {{function, line}, ...} innermost first.
local function where(cb)
  s:request('stackTrace', { threadId = 1 }, function(err, trace)
    if err then return fail(err) end
    local frames = {}
    for k, f in ipairs(trace.stackFrames) do frames[k] = { f.name, f.line } end
    cb(frames)
  end)
end

-- A follow, then the stop it announces.
local function followed(what, start, cb)
  s:once('stopped', function(e)
    where(function(frames) cb(e, frames) end)
  end)
  start(function(err, reply)
    if err then return fail(err) end
    table.insert(out.steps, { what = what, reply = reply, text = varlok.describe(reply) })
  end)
end

s:request('initialize', { adapterID = 'varlok', linesStartAt1 = true, columnsStartAt1 = true, pathFormat = 'path' }, function(err)
  if err then return fail(err) end
  s:once('initialized', function()
    s:request('setBreakpoints', { source = { path = program }, breakpoints = { { line = tonumber(os.getenv('VARLOK_NVIM_LINE')) } } }, function()
      s:request('configurationDone', vim.empty_dict(), function() end)
    end)
  end)
  s:once('stopped', function()
    where(function(frames)
      out.stop = frames
      followed('write', function(cb) varlok.go_to_write(s, os.getenv('VARLOK_NVIM_NAME'), {}, cb) end, function(e, at)
        out.steps[#out.steps].reason = e.reason
        out.steps[#out.steps].frames = at
        followed('source', function(cb) varlok.follow_source(s, out.steps[#out.steps].reply, 1, cb) end, function(e2, at2)
          out.steps[#out.steps].reason = e2.reason
          out.steps[#out.steps].frames = at2
          finish()
        end)
      end)
    end)
  end)
  s:request('launch', { program = program }, function(err2) if err2 then fail(err2) end end)
end)

vim.defer_fn(function() fail('no answer within 60 s') end, 60000)
