// A tiny shared library that the SharedLibrary tests load and unload.
extern "C" __attribute__((visibility("default"))) int platform_test_library_answer() {
  return 42;
}
