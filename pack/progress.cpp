/*
 * Sets the bar position and the status text first, so that one repaint shows both before the
 * caller goes on.
 */
#include "progress.h"

#include "names.h"

namespace varnel {

void ShowProgress(ProgressDisplay& display, const std::string& file_name, int32_t position,
                  const std::string& message) {
  display.SetProgressPosition(position);
  std::string name = NameOf(file_name);
  display.SetStatusText(message.empty() ? name : message + ": " + name);
  display.RepaintNow();
}

}  // namespace varnel
