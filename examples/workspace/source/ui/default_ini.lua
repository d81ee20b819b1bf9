-- Settings a player edits by hand: shipped as text, never compiled.
Settings = {
  volume = 0.8,
  fullscreen = false,
  language = "en",
}
