-- Type 2 Tag dump to a hex file ("PP: XXXXXXXX", one page a line), then a
-- write-then-read check on one page, which gets its old content back.
--
--   cvelmar-run t2t_dump.lua [OUT.hex] [TEST_PAGE]
local out = arg[1] or "t2t-dump.hex"
local test_page = math.tointeger(tonumber(arg[2] or "4"))

check(reader.setup("a"))
local uid = check(reader.activate_a())
print("tag " .. uid)

-- The capability container (page 3) gives the data area's size in 8-byte units.
local first = check(reader.t2t_read(0))
local cc_size = tonumber(first:sub(29, 30), 16)
local pages = 4 + cc_size * 2
local dump = {}
for page = 0, pages - 1, 4 do
  local data = page == 0 and first or check(reader.t2t_read(page))
  for i = 0, 3 do
    if page + i < pages then
      dump[#dump + 1] = string.format("%02X: %s", page + i, data:sub(i * 8 + 1, i * 8 + 8))
    end
  end
end
local file = assert(io.open(out, "w"))
file:write(table.concat(dump, "\n"), "\n")
file:close()
print(string.format("%d pages written to %s", #dump, out))

-- Write a pattern, read it back, put the old content back and check that too.
local function page_data(page)
  return check(reader.t2t_read(page)):sub(1, 8)
end
local old = page_data(test_page)
local pattern = old == "A55AC33C" and "5AA53CC3" or "A55AC33C"
check(reader.t2t_write(test_page, pattern))
local back = page_data(test_page)
check(back == pattern, string.format("page %02X read back %s after writing %s", test_page, back, pattern))
check(reader.t2t_write(test_page, old))
check(page_data(test_page) == old, string.format("page %02X did not get %s back", test_page, old))
print(string.format("write-then-read check on page %02X passed", test_page))
