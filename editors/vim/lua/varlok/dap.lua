-- Where a variable's value came from, for Neovim's DAP client sessions on
-- the varlok debug adapter: the adapter's goToWrite request, with the
-- variable found by name in the innermost frame (its parameters and locals,
-- then the globals) or given as a Memory index.
--
-- A session is anything with session:request(command, arguments,
-- callback(err, result)), as the client's sessions are. Every function
-- calls back with (err, reply), the adapter's reply:
--   {found, follow, address, name, at, and for a write found: value, step,
--    line, sources = {{address, name, event, stores}, ...}, reads, cut}
-- and the adapter stops the program where it found it.
--
--   require('varlok.dap').setup() adds the commands
--   :VarlokGoToWrite {name or index}   the last write of the value
--   :VarlokSourceWrite {k}              the write of the k-th word it was read from
--   :VarlokNextWrite {name or index}    the next write of the variable
--   :VarlokNextRead {name or index}     the next read of it
-- on the client's current session (require('dap').session()).
local M = {}

-- The variablesReference and name of `name` in frame `frame` (0 = the
-- innermost): its scopes in order, Locals first.
local function find_variable(session, name, frame, cb)
  session:request('stackTrace', { threadId = 1 }, function(err, trace)
    if err then return cb(err) end
    local f = trace.stackFrames[(frame or 0) + 1]
    if not f then return cb('no frame ' .. tostring(frame or 0) .. ' where the program stands') end
    session:request('scopes', { frameId = f.id }, function(err2, scopes)
      if err2 then return cb(err2) end
      local k = 0
      local function next_scope()
        k = k + 1
        local scope = scopes.scopes[k]
        if not scope then return cb('no variable named ' .. name) end
        session:request('variables', { variablesReference = scope.variablesReference }, function(err3, vars)
          if err3 then return cb(err3) end
          for _, v in ipairs(vars.variables) do
            if v.name == name then return cb(nil, { variablesReference = scope.variablesReference, name = name }) end
          end
          next_scope()
        end)
      end
      next_scope()
    end)
  end)
end

-- Follows the value of `what` (a variable's name, or a Memory index) as
-- opts.follow says: 'lastWrite' (the default), 'nextWrite' or 'nextRead';
-- opts.frame picks the frame a name is looked up in.
function M.go_to_write(session, what, opts, cb)
  opts = opts or {}
  cb = cb or M.report
  local follow = opts.follow or 'lastWrite'
  if type(what) == 'number' then
    return session:request('goToWrite', { address = what, follow = follow }, cb)
  end
  find_variable(session, what, opts.frame, function(err, variable)
    if err then return cb(err) end
    variable.follow = follow
    session:request('goToWrite', variable, cb)
  end)
end

-- From a reply of a write found: to the write of the k-th word its value
-- was read from (1 = the first), before that read.
function M.follow_source(session, reply, k, cb)
  cb = cb or M.report
  local s = reply and reply.sources and reply.sources[k]
  if not s then return cb('the write has no source ' .. tostring(k)) end
  session:request('goToWrite', { follow = 'sourceWrite', address = s.address, event = s.event, stores = s.stores }, cb)
end

-- A reply as one line of text.
function M.describe(reply)
  if not reply.found then
    return ({
      lastWrite = 'Nothing wrote ' .. reply.name .. ' before this point.',
      sourceWrite = 'Nothing wrote ' .. reply.name .. ' before it was read.',
      nextWrite = 'No later write of ' .. reply.name .. '.',
      nextRead = 'No later read of ' .. reply.name .. '.',
      returned = 'No evaluation returned a value here.',
    })[reply.follow]
  end
  if reply.value == nil then
    return (reply.follow == 'nextRead' and 'The next read of ' or 'The next write of ') .. reply.name .. '.'
  end
  local text = string.format('%s = %d: written at step %d', reply.name, reply.value, reply.step)
  if reply.line and reply.line > 0 then text = text .. ' on line ' .. reply.line end
  if #reply.sources > 0 then
    local names = {}
    for k, s in ipairs(reply.sources) do names[k] = string.format('%d:%s', k, s.name) end
    text = text .. ', computed from ' .. table.concat(names, ', ')
  end
  return text .. '.'
end

M.last = nil  -- the last reply, which :VarlokSourceWrite follows on from

function M.report(err, reply)
  if err then
    vim.notify('varlok: ' .. (type(err) == 'table' and (err.message or vim.inspect(err)) or tostring(err)), vim.log.levels.WARN)
    return
  end
  M.last = reply
  vim.notify('varlok: ' .. M.describe(reply))
end

function M.setup()
  local function session()
    local ok, dap = pcall(require, 'dap')
    local s = ok and dap.session() or nil
    if not s then vim.notify('varlok: no debug session', vim.log.levels.WARN) end
    return s
  end
  local function target(arg)
    return tonumber(arg) or arg
  end
  local commands = {
    VarlokGoToWrite = 'lastWrite',
    VarlokNextWrite = 'nextWrite',
    VarlokNextRead = 'nextRead',
  }
  for command, follow in pairs(commands) do
    vim.api.nvim_create_user_command(command, function(o)
      local s = session()
      if s then M.go_to_write(s, target(o.args), { follow = follow }) end
    end, { nargs = 1 })
  end
  vim.api.nvim_create_user_command('VarlokSourceWrite', function(o)
    local s = session()
    if s then M.follow_source(s, M.last, tonumber(o.args) or 1) end
  end, { nargs = '?' })
end

return M
