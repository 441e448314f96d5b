#pragma once
#include <stdexcept>

namespace moling {

// Thrown by a hand-over to the UI thread when the window is gone or the
// program is closing: the worker must stop and touch nothing more.
class WindowGone : public std::runtime_error {
 public:
  WindowGone() : std::runtime_error("document window closed") {}
};

}  // namespace moling
