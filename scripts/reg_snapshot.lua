-- Reader chip register snapshot: one row per register (sector, address,
-- value, in hex) to the CSV file given with --csv.
--
--   cvelmar-run --csv before.csv reg_snapshot.lua
local registers = check(reader.reg_read_all())
for _, r in ipairs(registers) do
  record("sector", r.sector, "address", string.format("%02X", r.address),
         "value", string.format("%02X", r.value))
end
print(string.format("%d registers", #registers))
