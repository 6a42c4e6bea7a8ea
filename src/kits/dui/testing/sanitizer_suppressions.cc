// Sanitizer defaults of every test program that draws text on Linux.

// Fontconfig keeps its configuration and caches for the life of the process; leak checking in
// sanitizer builds would report them at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// Pango loads fonts on a GLib worker thread; fontconfig and GLib are not instrumented, so the
// thread sanitizer cannot see their locks.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libglib-2.0.so\ncalled_from_lib:libfontconfig.so\n";
}
