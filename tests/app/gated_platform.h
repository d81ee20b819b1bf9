// The host's platform for the window's tests, with real compiler programs
// behind TestPlatform's gate: a test holds the gate to keep a pack running for
// as long as it looks at the window, and waits (with a deadline) for the pack
// to reach it.
#pragma once

#include "test_platform.h"

namespace varnel::testing {

class GatedPlatform : public TestPlatform {
 public:
  GatedPlatform() { fake_processes = false; }
};

}  // namespace varnel::testing
