// A progress display that keeps what each repaint would have shown.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "progress.h"

namespace varnel::testing {

struct Frame {
  std::string project;  ///< the name the pack reported, empty before
  int32_t maximum = 0;
  int32_t position = 0;
  std::string status;
  bool operator==(const Frame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << "{\"" << f.project << "\", " << f.position << "/" << f.maximum << ", \""
             << f.status << "\"}";
}

class RecordingDisplay : public ProgressDisplay {
 public:
  void SetProjectName(const std::string& name) override { now.project = name; }
  void SetProgressMax(int32_t maximum) override { now.maximum = maximum; }
  void SetProgressPosition(int32_t position) override { now.position = position; }
  void SetStatusText(const std::string& text) override { now.status = text; }
  void RepaintNow() override { frames.push_back(now); }
  void KeepAlive() override { ++keep_alives; }

  /// The status lines painted, in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const Frame& f : frames) out.push_back(f.status);
    return out;
  }

  Frame now;
  std::vector<Frame> frames;
  int keep_alives = 0;
};

}  // namespace varnel::testing
