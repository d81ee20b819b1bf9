Hud = {}

function Hud.Draw(state)
  local bar = string.rep("#", math.floor(state.health / 10))
  print("[" .. bar .. string.rep(" ", 10 - string.len(bar)) .. "]")
end
