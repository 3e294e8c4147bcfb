-- The bundled reader library: the pages' command lines as functions, so a
-- script and a button send the same bytes and read the replies the same way.
-- Each function that can fail returns nil and a text naming the step, the
-- line and how it ended; argument mistakes are errors at the caller's line.
local core = ...

local reader = {}

local LINE_LIMIT = 31         -- the reader's line length, "\r" included
local LONG_LINE_LIMIT = 63    -- ISO15693 block write, MIFARE Classic read
local WRITE_LINE_LIMIT = 127  -- MIFARE Classic block write
local ANTICOLLISION_MS = 500  -- the type A page's wait
local REQUEST_B_MS = 500      -- the type B page's wait
local INVENTORY_MS = 2000     -- the ISO15693 page's wait
local STEP_MS = 2000          -- the Advanced page's wait per line
local RESET_PAUSE_MS = 100    -- RF Rst's pause between the reset and the set-up
local UID_CLN_DIGITS = 8
local PUPI_DIGITS = 8
local UID_KEY, UID_SKIP, UID_DIGITS = "UID: ", 2, 16

-- A number becomes two hexadecimal digits ("%02X"); a string goes out as
-- it is, like a page's entry field.
local function hex(value, name, level)
  if math.type(value) == "integer" then
    if value < 0 or value > 0xFF then
      error(name .. " must be 0 to 255 (0x00 to 0xFF), not " .. value, level + 1)
    end
    return string.format("%02X", value)
  elseif type(value) == "string" then
    return value
  end
  error(name .. " must be a number or a string of hexadecimal digits, not a " .. type(value),
        level + 1)
end

local function key_type(kind, level)
  if kind == nil or kind == "a" or kind == "A" then
    return "ka "
  elseif kind == "b" or kind == "B" then
    return "kb "
  end
  error("the key type must be \"a\" or \"b\", not " .. tostring(kind), level + 1)
end

-- Why an exchange gave no result: the step, the line, how it ended, and
-- the last line the reader sent.
local function why(step, line, how, lines, timeout)
  local text = step .. " \"" .. line:gsub("[\r\n]+$", "") .. "\": "
  if how == "timed out" then
    text = text .. "no reply with OK within " .. timeout .. " ms"
  else
    text = text .. how
  end
  local last = lines[#lines]
  if last then
    text = text .. "; last line \"" .. core.without_lf(last) .. "\""
  end
  return text
end

-- One exchange; on success the reply lines, else nil and why.
local function run(step, limit, timeout, line, ...)
  local how, lines = core.exchange(step, limit, timeout, line, ...)
  if how ~= "completed" then
    return nil, why(step, line, how, lines, timeout)
  end
  return lines
end

-- The reply line before the completion line, without its framing line feed.
local function result_line(lines)
  local line = core.before_completion("completed", lines)
  return line and core.without_lf(line)
end

--- The reader mode of a technology, as a tab change sets it: "a", "b" or "v".
function reader.setup(technology)
  local lines = { a = "a -setup\r\n", b = "b -setup\r\n", v = "v -setup\r\n" }
  local line = lines[technology]
  if not line then
    error("the technology must be \"a\", \"b\" or \"v\", not " .. tostring(technology), 2)
  end
  local ok, err = run("Setup", LINE_LIMIT, STEP_MS, line)
  return ok and true, err
end

--- RF Off.
function reader.rf_off()
  local ok, err = run("RF Off", LINE_LIMIT, STEP_MS, "rf -off\r")
  return ok and true, err
end

--- RF Rst: the field off and on again (every card powers up fresh), the
--- reset button's pause, then the mode's set-up line: "a", "b" or "v".
function reader.rf_reset(technology)
  local setups = { a = "a -setup\r", b = "b -setup\r\n", v = "v -setup\r" }
  local resets = { a = "rf -reset\r", b = "rf -reset\r\n", v = "rf -reset\r" }
  local setup = setups[technology]
  if not setup then
    error("the technology must be \"a\", \"b\" or \"v\", not " .. tostring(technology), 2)
  end
  local ok, err = run("RF Rst", LINE_LIMIT, STEP_MS, resets[technology])
  if not ok then
    return nil, err
  end
  sleep(RESET_PAUSE_MS)
  ok, err = run("RF Rst", LINE_LIMIT, STEP_MS, setup)
  return ok and true, err
end

--- Type A activation: REQA (or WUPA), then anticollision and select over
--- the cascade levels. Returns the UID (8, 14 or 20 hex digits) and the
--- last SAK, or nil and why.
function reader.activate_a(wakeup)
  local request = wakeup and "a -wupa\r" or "a -reqa\r"
  local ok, err = run(wakeup and "WUPA" or "REQA", LINE_LIMIT, ANTICOLLISION_MS, request)
  if not ok then
    return nil, err
  end
  local uid = ""
  for level = 1, 3 do
    local step = "AntiCol " .. level
    local line = "a -anticol " .. level .. "\r"
    local lines, failed = run(step, LINE_LIMIT, ANTICOLLISION_MS, line)
    if not lines then
      return nil, failed
    end
    -- The page keeps the last 8 characters of the result line.
    local result = result_line(lines)
    local cln = result and core.last_chars(result, UID_CLN_DIGITS)
    if not cln or not cln:match("^%x%x%x%x%x%x%x%x$") then
      return nil, step .. " \"a -anticol " .. level .. "\": no UID CL" .. level ..
          " in the reply (\"" .. tostring(result) .. "\")"
    end
    step = "Sel " .. level
    lines, failed = run(step, LINE_LIMIT, ANTICOLLISION_MS, "a -sel " .. level .. " " .. cln .. "\r",
                        cln)
    if not lines then
      return nil, failed
    end
    local sak_line = result_line(lines)
    local sak = sak_line and core.after_key(sak_line, "SAK: ", 0, 2)
    if not sak or not sak:match("^%x%x$") then
      return nil, step .. " \"a -sel " .. level .. " " .. cln .. "\": no SAK in the reply (\"" ..
          tostring(sak_line) .. "\")"
    end
    if tonumber(sak, 16) & 0x04 == 0 then
      return uid .. cln, sak
    end
    -- UID not complete: CLn is the cascade tag 88 and three UID bytes.
    uid = uid .. cln:sub(3)
  end
  return nil, "Sel 3: the card still asks for another cascade level"
end

--- HLTA.
function reader.halt_a()
  local ok, err = run("Halt", LINE_LIMIT, ANTICOLLISION_MS, "a -hlta\r")
  return ok and true, err
end

--- Type B REQB (or WUPB); returns the PUPI (8 hex digits) or nil and why.
function reader.request_b(wakeup)
  local step = wakeup and "WUPB" or "REQB"
  local line = wakeup and "b -wupb\r" or "b -reqb\r\n"
  local lines, err = run(step, LINE_LIMIT, REQUEST_B_MS, line)
  if not lines then
    return nil, err
  end
  local result = core.before_completion("completed", lines)
  local pupi = result and core.after_key(result, "ATQB: ", 0, PUPI_DIGITS)
  if not pupi or pupi == "" then
    return nil, step .. " \"" .. line:gsub("[\r\n]+$", "") .. "\": no ATQB in the reply"
  end
  return pupi
end

--- ISO15693 inventory in 1 slot (or 16); returns the list of UIDs in reply
--- order (16 hex digits each), or nil and why.
function reader.inventory(sixteen_slots)
  local line = sixteen_slots and "v -inv16\r" or "v -inv1\r"
  local lines, err = run("Inventory", LINE_LIMIT, INVENTORY_MS, line)
  if not lines then
    return nil, err
  end
  local uids = {}
  for _, reply in ipairs(lines) do
    local uid = core.after_key(reply, UID_KEY, UID_SKIP, UID_DIGITS)
    if uid then
      uids[#uids + 1] = uid
    end
  end
  return uids
end

-- The hexadecimal data of "<word> XX: <hex>" lines, in reply order.
local function data_of(lines, word)
  local data = {}
  for _, reply in ipairs(lines) do
    local bytes = core.without_lf(reply):match("^" .. word .. " %x+: (%x+)$")
    if bytes then
      data[#data + 1] = bytes
    end
  end
  return table.concat(data)
end

--- Type 2 Tag read: 4 pages (16 bytes) from `page` on, as 32 hex digits.
function reader.t2t_read(page)
  local addr = hex(page, "the page", 2)
  local lines, err = run("Read", LINE_LIMIT, STEP_MS, "t2t -rd " .. addr .. "\r", addr)
  if not lines then
    return nil, err
  end
  local data = data_of(lines, "Page")
  if data == "" then
    return nil, "Read \"t2t -rd " .. addr .. "\": no page data in the reply"
  end
  return data
end

--- Type 2 Tag write of one page (8 hex digits).
function reader.t2t_write(page, data)
  local addr = hex(page, "the page", 2)
  if type(data) ~= "string" then
    error("the data must be a string of hexadecimal digits", 2)
  end
  local ok, err = run("Write", LINE_LIMIT, STEP_MS, "t2t -wr " .. addr .. " " .. data .. "\r",
                      addr, data)
  return ok and true, err
end

--- MIFARE Classic block read with key A (or "b"); returns the block as 32
--- hex digits, or nil and why.
function reader.classic_read(block, key, kind)
  local number = hex(block, "the block", 2)
  local which = key_type(kind, 2)
  if type(key) ~= "string" then
    error("the key must be a string of 12 hexadecimal digits", 2)
  end
  local line = "mifare -cread " .. which .. key .. " " .. number .. "\r"
  local lines, err = run("Read Block", LONG_LINE_LIMIT, STEP_MS, line, key, number)
  if not lines then
    return nil, err
  end
  local data = data_of(lines, "Block")
  if data == "" then
    return nil, "Read Block \"" .. line:gsub("\r$", "") .. "\": no block data in the reply"
  end
  return data
end

--- MIFARE Classic block write (32 hex digits) with key A (or "b").
function reader.classic_write(block, data, key, kind)
  local number = hex(block, "the block", 2)
  local which = key_type(kind, 2)
  if type(key) ~= "string" or type(data) ~= "string" then
    error("the key and the data must be strings of hexadecimal digits", 2)
  end
  local line = "mifare -cwrite " .. which .. key .. " " .. number .. " " .. data .. "\r"
  local ok, err = run("Write Block", WRITE_LINE_LIMIT, STEP_MS, line, key, number, data)
  return ok and true, err
end

local function sector_of(sector)
  if sector ~= 0 and sector ~= 1 then
    error("the sector must be 0 or 1, not " .. tostring(sector), 3)
  end
  return tostring(math.tointeger(sector))
end

--- Reader chip register read; returns its value as a number, or nil and why.
function reader.reg_read(sector, address)
  local s = sector_of(sector)
  local addr = hex(address, "the address", 2)
  local line = "reg -rd -s" .. s .. " " .. addr .. "\r"
  local lines, err = run("Read", LINE_LIMIT, STEP_MS, line, addr)
  if not lines then
    return nil, err
  end
  local value = (result_line(lines) or ""):match("^s%d %x+: (%x+)$")
  if not value then
    return nil, "Read \"" .. line:gsub("\r$", "") .. "\": no register value in the reply"
  end
  return tonumber(value, 16)
end

--- Every register ("Read All"): a list of {sector=, address=, value=}
--- numbers in reply order, or nil and why.
function reader.reg_read_all()
  local lines, err = run("Read All", LINE_LIMIT, STEP_MS, "reg -rd -all\r")
  if not lines then
    return nil, err
  end
  local registers = {}
  for _, reply in ipairs(lines) do
    local s, a, v = core.without_lf(reply):match("^s(%d) (%x+): (%x+)$")
    if s then
      registers[#registers + 1] =
          { sector = tonumber(s), address = tonumber(a, 16), value = tonumber(v, 16) }
    end
  end
  return registers
end

--- Reader chip register write (a number, or hex digits as typed).
function reader.reg_write(sector, address, value)
  local s = sector_of(sector)
  local addr = hex(address, "the address", 2)
  local text = hex(value, "the value", 2)
  local line = "reg -wr -s" .. s .. " " .. addr .. " " .. text .. "\r"
  local ok, err = run("Write", LINE_LIMIT, STEP_MS, line, text)
  return ok and true, err
end

--- Scan (mask: 1 NFC-A, 2 NFC-B, 4 NFC-V, added up); lines come until
--- scan_stop() or the next command. Read them with expect().
function reader.scan_start(mask)
  if math.type(mask) ~= "integer" or mask < 0 or mask > 7 then
    error("the mask must be 0 to 7", 2)
  end
  core.send("Scan", "scan -start " .. string.format("%X", mask) .. "\r")
  core.set_scan_running(true)
end

--- The Scan button's Stop (the same bytes). While a scan runs, it waits
--- for the reader's answer to the stop, so that the next exchange does not
--- take that answer's OK for its own.
function reader.scan_stop()
  if not core.scan_running() then
    core.send("Stop", "\r")
    return true
  end
  local ok, err = run("Stop", LINE_LIMIT, STEP_MS, "\r")
  core.set_scan_running(false)
  return ok and true, err
end

return reader
