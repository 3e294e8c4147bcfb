-- Type A activation statistics: N activations (WUPA or REQA, anticollision
-- and select over the cascade levels, then HLTA), the success count and
-- min/median/p95/max of the time per activation (request to last select).
-- A halted card answers only WUPA: with "reqa" the field is reset (RF Rst)
-- before each activation, outside the time measured. A reply that does not
-- come (a time-out) stops the run, naming the step.
--
--   cvelmar-run [--csv times.csv] activation_stats.lua [N] [wupa|reqa]
local n = math.tointeger(tonumber(arg[1] or "100"))
check(n and n > 0, "N must be a whole number above 0, not " .. tostring(arg[1]))
check(arg[2] == nil or arg[2] == "wupa" or arg[2] == "reqa", "the request must be wupa or reqa")
local wakeup = arg[2] ~= "reqa"

check(reader.setup("a"))
local times, failures = {}, 0
for i = 1, n do
  if not wakeup then
    check(reader.rf_reset("a"))
  end
  local started = now_ms()
  local uid, why = reader.activate_a(wakeup)
  local ms = now_ms() - started
  if not uid then
    if why:find("no reply with OK", 1, true) then
      error(string.format("activation %d of %d: %s", i, n, why), 0)
    end
    failures = failures + 1
    print(string.format("activation %d: %s", i, why))
  else
    times[#times + 1] = ms
    check(reader.halt_a())
  end
  record("activation", i, "uid", uid or "", "ms", string.format("%.3f", ms))
  progress(i, n)
end

print(string.format("%d of %d activations succeeded (%d failed)", #times, n, failures))
if #times > 0 then
  table.sort(times)
  -- Nearest-rank percentiles.
  local function percentile(p)
    return times[math.max(1, math.ceil(p * #times))]
  end
  print(string.format("time per activation: min %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms",
                      times[1], percentile(0.5), percentile(0.95), times[#times]))
end
