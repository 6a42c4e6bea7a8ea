#pragma once
// Each helper's entry, for the dispatch in helper_process_posix.cc. Each returns when this
// process is not that helper, and ends the process when it is.

namespace platform {

// The clipboard's owner (started by SetClipboardText with its marker in the environment).
void RunClipboardOwnerIfAsked();
// The OpenGL probe copy (started with its argument by the display probe).
void RunDisplayProbeIfAsked(int argc, char** argv);

}  // namespace platform
