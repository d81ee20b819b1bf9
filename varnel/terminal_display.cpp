#include "terminal_display.h"

#include <variant>

namespace varnel {

const char* StageWords(Stage stage) {
  switch (stage) {
    case Stage::kListing:
      return "Listing Scripts";
    case Stage::kPacking:
      return "Packing File";
    case Stage::kCopying:
      return "Copying File";
    case Stage::kCompiling:
      return "Packing File";
    case Stage::kChecking:
      return "Checking File";
    case Stage::kVerifying:
      return "Verifying File";
  }
  return "";
}

std::string FitToLine(const std::string& text, size_t width, size_t* characters) {
  std::string out;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A character is its lead byte and the continuation bytes after it.
    size_t length = 1;
    if (c >= 0xC0)
      while (i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
        ++length;
    if (count == width) break;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xC0))
      out += '?';  // a control character, or a stray continuation byte
    else
      out.append(text, i, length);
    ++count;
    i += length;
  }
  if (characters) *characters = count;
  return out;
}

StatusLine::StatusLine(Writer write, int columns, Clock clock, std::chrono::milliseconds interval)
    // The last column stays free: a terminal that wraps there would break the line.
    : write_(std::move(write)),
      width_(columns > 1 ? static_cast<size_t>(columns - 1) : 1),
      clock_(std::move(clock)),
      interval_(interval) {}

void StatusLine::Show(const PackEvent& event) {
  if (const auto* started = std::get_if<event::StageStarted>(&event)) {
    stage_ = started->stage;
    total_ = started->total;
    text_ = total_ > 0 ? "[0/" + GroupedNumber(total_) + "] " + StageWords(stage_)
                       : StageWords(stage_);
  } else if (const auto* done = std::get_if<event::ScriptDone>(&event)) {
    stage_ = done->stage;
    const std::string& path = done->source.empty() ? done->path : done->source;
    text_ = "[" + GroupedNumber(done->done) + "/" + GroupedNumber(total_) + "] " +
            StageWords(stage_) + " " + path;
  } else {
    return;
  }
  dirty_ = true;
  Tick();
}

void StatusLine::Tick() {
  if (!dirty_) return;
  const auto now = clock_();
  if (drawn_once_ && now - last_draw_ < interval_) return;
  last_draw_ = now;
  Draw();
}

void StatusLine::End() {
  if (dirty_) Draw();
  if (drawn_once_) write_("\n");
  drawn_once_ = false;
  shown_width_ = 0;
}

void StatusLine::Draw() {
  size_t characters = 0;
  std::string line = "\r" + FitToLine(text_, width_, &characters);
  // Blanks over what is left of a longer line before: no escape sequence
  // needed, so any console shows it right.
  if (characters < shown_width_) line.append(shown_width_ - characters, ' ');
  shown_width_ = characters;
  write_(line);
  drawn_once_ = true;
  dirty_ = false;
  ++draws_;
}

}  // namespace varnel
