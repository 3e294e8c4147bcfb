-- ISO15693 inventory repeated N times (16 slots) with a count per UID: move
-- a tag in and out of the field while it runs to see how often it answers.
--
--   cvelmar-run [--csv counts.csv] inventory_count.lua [N]
local n = math.tointeger(tonumber(arg[1] or "20"))
check(n and n > 0, "N must be a whole number above 0, not " .. tostring(arg[1]))

check(reader.setup("v"))
local counts, order, silent = {}, {}, 0
for i = 1, n do
  local uids = reader.inventory(true)
  if uids and #uids > 0 then
    for _, uid in ipairs(uids) do
      if not counts[uid] then
        counts[uid] = 0
        order[#order + 1] = uid
      end
      counts[uid] = counts[uid] + 1
    end
  else
    silent = silent + 1
  end
  progress(i, n)
end

for _, uid in ipairs(order) do
  print(string.format("%s  %d of %d", uid, counts[uid], n))
  record("uid", uid, "answers", counts[uid], "rounds", n)
end
print(string.format("%d rounds without an answer", silent))
