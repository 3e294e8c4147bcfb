-- The registers that differ between two snapshots made by reg_snapshot.lua:
-- one line per changed register with its old and new value, and those that
-- only one snapshot holds.
--
--   cvelmar-run reg_diff.lua before.csv after.csv
local function load(path)
  local file = assert(io.open(path, "r"))
  local header = file:read("l")
  check(header and header:gsub("\r$", "") == "sector,address,value",
        path .. " is not a register snapshot (its first line is not sector,address,value)")
  local values, order = {}, {}
  for line in file:lines() do
    local sector, address, value = line:gsub("\r$", ""):match("^(%d),(%x%x),(%x%x)$")
    check(sector, path .. ": not a register row: " .. line)
    local key = "s" .. sector .. " " .. address
    values[key] = value
    order[#order + 1] = key
  end
  file:close()
  return values, order
end

check(arg[1] and arg[2], "give two snapshot files: reg_diff.lua before.csv after.csv")
local old, old_order = load(arg[1])
local new, new_order = load(arg[2])
local changed = 0
for _, key in ipairs(old_order) do
  if new[key] == nil then
    print(key .. ": " .. old[key] .. " -> (absent)")
    changed = changed + 1
  elseif new[key] ~= old[key] then
    print(key .. ": " .. old[key] .. " -> " .. new[key])
    changed = changed + 1
  end
end
for _, key in ipairs(new_order) do
  if old[key] == nil then
    print(key .. ": (absent) -> " .. new[key])
    changed = changed + 1
  end
end
print(string.format("%d registers changed", changed))
