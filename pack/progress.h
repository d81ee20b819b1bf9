// The progress display the pack command reports through. The window program
// and the command-line program each implement it; tests record it.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  /// A pack has begun on the project `name`; a window names it in its title.
  virtual void SetProjectName(const std::string& name) = 0;
  /// The bar's range becomes 0..maximum; 0 gives an empty bar.
  virtual void SetProgressMax(int32_t maximum) = 0;
  /// Not checked against the maximum: above it the bar shows full.
  virtual void SetProgressPosition(int32_t position) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  /// Brings the title, bar and status line to the screen before returning,
  /// without running the event loop and without handling input.
  virtual void RepaintNow() = 0;
  /// Called now and then while the pack waits for compilers: a window handles
  /// paint and system messages here, never input.
  virtual void KeepAlive() {}
};

/// Sets the bar to `position`, the status line to "message: name" (the name
/// part of `file_name` alone when `message` is empty) and repaints at once.
void ShowProgress(ProgressDisplay& display, const std::string& file_name, int32_t position,
                  const std::string& message);

}  // namespace varnel
