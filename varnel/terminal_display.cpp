#include "terminal_display.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "names.h"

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

namespace {

// `text` as the characters a terminal shows, one string each: a whole UTF-8
// character, or '?' for a control character or a stray continuation byte.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A character is its lead byte and the continuation bytes after it.
    size_t length = 1;
    if (c >= 0xC0)
      while (i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
        ++length;
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xC0))
      out.emplace_back("?");
    else
      out.emplace_back(text, i, length);
    i += length;
  }
  return out;
}

std::string Join(const std::vector<std::string>& characters, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += characters[i];
  return out;
}

}  // namespace

std::string FitToLine(const std::string& text, size_t width, size_t* characters) {
  const std::vector<std::string> shown = Characters(text);
  const size_t count = std::min(width, shown.size());
  if (characters) *characters = count;
  return Join(shown, 0, count);
}

std::string ElideMiddle(const std::string& path, size_t width) {
  static constexpr char kDots[] = "...";
  const std::vector<std::string> shown = Characters(path);
  const size_t name = Characters(NameOf(path)).size();
  if (shown.size() <= width) return Join(shown, 0, shown.size());
  if (name + 3 > width) return Join(shown, 0, std::min(width, shown.size()));
  // Half of the room to each end, as far as the name leaves it.
  const size_t room = width - 3;
  const size_t tail = std::max(name, room - room / 2);
  const size_t head = room - tail;
  return Join(shown, 0, head) + kDots + Join(shown, shown.size() - tail, shown.size());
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
    path_at_ = text_.size();
  } else if (const auto* done = std::get_if<event::ScriptDone>(&event)) {
    stage_ = done->stage;
    const std::string& path = done->source.empty() ? done->path : done->source;
    text_ = "[" + GroupedNumber(done->done) + "/" + GroupedNumber(total_) + "] " +
            StageWords(stage_) + " ";
    path_at_ = text_.size();
    text_ += path;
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
  // A path too long for the line loses its middle, never its file name.
  size_t characters = 0;
  const std::string words = FitToLine(text_.substr(0, path_at_), width_, &characters);
  std::string line = "\r" + words + ElideMiddle(text_.substr(path_at_), width_ - characters);
  FitToLine(line.substr(1), width_, &characters);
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
