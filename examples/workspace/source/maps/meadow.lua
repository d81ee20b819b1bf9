Maps = Maps or {}

table.insert(Maps, {
  title = "Meadow",
  spawn = { x = 12, y = 40 },
  creatures = { "rabbit", "fox", "crow" },
})
