#pragma once

// Bringing another application to the front, and whether this program may send it keys.

#include "platform/workspace.h"

namespace vantrel {

class Activation {
 public:
  virtual ~Activation() = default;
  // Raises the application's main window and gives it the keyboard focus. Main thread.
  virtual void raise(const RunningApp& app) = 0;
  // Whether the display accepts synthetic key events from this program.
  virtual bool trustedForKeyEvents() = 0;
};

}  // namespace vantrel
