-- One lxi-tools (liblxi) raw connection to the benchmark's peer, kept open for every round; run
-- by "lxi run". The same line protocol as pyvisa_rounds.py: "HOST PORT" first, then counts.

local first = io.read("l")
local host, port = (first or ""):match("^(%S+)%s+(%d+)")
if not host then
  io.write("unavailable no address given\n")
  io.flush()
  return
end
local device = lxi_connect(host, tonumber(port), nil, 10, "RAW")
if device == nil or device < 0 then
  io.write("unavailable cannot connect\n")
  io.flush()
  return
end
io.write("ready\n")
io.flush()
for line in io.lines() do
  local count = tonumber(line)
  if not count then
    break
  end
  local ok = true
  for _ = 1, count do
    if lxi_scpi(device, "*OPT?") ~= "001,002" then
      ok = false
      break
    end
  end
  io.write(ok and "done\n" or "failed unexpected reply\n")
  io.flush()
end
lxi_disconnect(device)
