#pragma once
// Starts a private Xvfb on a free display (chosen by Xvfb itself) and points DISPLAY at it.
#include <sys/types.h>

#include <string>

namespace dui::testing {

class ScopedXvfb {
 public:
  ScopedXvfb() = default;
  ~ScopedXvfb();
  ScopedXvfb(const ScopedXvfb&) = delete;
  ScopedXvfb& operator=(const ScopedXvfb&) = delete;

  static bool Available();
  // False when Xvfb is missing or does not come up. With reset_when_idle the server starts over
  // whenever its last client leaves, as xvfb-run's and many kiosk sessions' servers do.
  bool Start(bool reset_when_idle = false);
  // Ends the server now (its clients lose their connections); DISPLAY keeps naming it.
  void Kill();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string old_display_;
  bool had_display_ = false;
};

}  // namespace dui::testing
