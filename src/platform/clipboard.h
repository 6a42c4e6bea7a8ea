#pragma once
// The desktop clipboard: the X11 CLIPBOARD selection. The text stays available after this process
// exits: a small owner process (this executable, started again) serves it until another program
// takes the selection, as desktop clipboard tools do. On Windows it is the system clipboard
// (CF_UNICODETEXT and CF_TEXT); error is then the Win32 error code.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class ClipboardStep {
  kOpen,     // no display, or the selection could not be taken
  kSetData,  // the owner process could not be started or given the text
};

struct ClipboardResult {
  bool ok = false;
  ClipboardStep step = ClipboardStep::kOpen;
  uint32_t error = 0;  // errno-like code when !ok
};

// Places text (served as UTF8_STRING, STRING and TEXT) on the clipboard. Returns once the owner
// holds the selection, or with the failing step.
ClipboardResult SetClipboardText(std::string_view text);

}  // namespace platform
