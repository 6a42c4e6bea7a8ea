#pragma once
// COM for a thread of the program. POSIX has none: there it is never asked for.

namespace platform {

// Whether this system has COM at all.
bool HasCom();
// COM for the calling thread as a single-threaded apartment (CoInitializeEx); false when it
// could not be had. Each success is undone by one UninitializeThreadCom on the same thread.
bool InitializeThreadCom();
void UninitializeThreadCom();

}  // namespace platform
