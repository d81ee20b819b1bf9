// The status line varnel-pack draws on a terminal: one line, rewritten in
// place from the pack's events, at most once per interval however fast they
// come, and fitted to the terminal's width (a long path loses its middle).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "pack.h"

namespace varnel {

class StatusLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Writer = std::function<void(const std::string&)>;

  /// Draws through `write` on a terminal `columns` wide, at most once per
  /// `interval` of `clock`.
  StatusLine(Writer write, int columns, Clock clock = std::chrono::steady_clock::now,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50));

  /// Takes one event; draws when the line changed and the interval has passed.
  void Show(const PackEvent& event);
  /// Draws what changed since the last drawing once the interval has passed:
  /// call it while no event comes.
  void Tick();
  /// Draws the latest state, if not shown yet, and ends the line, so that
  /// what follows starts on a line of its own. Nothing when nothing was drawn.
  void End();

  /// The text the line shows now, before it is cut: "[3/40] Packing File source/a.lua".
  const std::string& Text() const { return text_; }
  /// How many times the line was drawn.
  int64_t Draws() const { return draws_; }

 private:
  void Draw();

  Writer write_;
  size_t width_;
  Clock clock_;
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool drawn_once_ = false;
  bool dirty_ = false;
  size_t shown_width_ = 0;  // characters on the terminal's line now
  int64_t draws_ = 0;
  Stage stage_ = Stage::kListing;
  int32_t total_ = 0;
  std::string text_;
  size_t path_at_ = 0;  // where the path in text_ starts
};

/// The words the status line uses for a stage: "Packing File".
const char* StageWords(Stage stage);

/// `text` made fit for one line of a terminal `width` characters wide: control
/// characters become '?', and it is cut at a whole UTF-8 character.
std::string FitToLine(const std::string& text, size_t width, size_t* characters);

/// `path` made fit for `width` characters as FitToLine does, but when it is
/// too long its middle gives way to "...", half the room to each end, the
/// file name always whole ("source/lev...aaaa/x.lua"). Only when the name and
/// "..." do not fit is the path cut at its end.
std::string ElideMiddle(const std::string& path, size_t width);

}  // namespace varnel
