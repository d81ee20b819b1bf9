-- Entry point: loads the map scripts and greets the player.
local greeting = "Welcome to the valley"

function Start(player)
  print(greeting .. ", " .. player.name)
  for i, map in ipairs(Maps) do
    print(string.format("%2d. %s", i, map.title))
  end
end
