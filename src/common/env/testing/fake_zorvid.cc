// A stand-in for the maker's device identifier library, built as "zorvid.dll" for the tests.
// FAKE_ZORVID_FAIL_FLAG=<n>: "a1" fails when called with that flag. FAKE_ZORVID_ID: the identifier
// "b" reports (default "zv-0123456789abcdef"); "<empty>" makes "b" report an empty record (an
// empty variable is no variable on Windows).
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
int g_init_calls = 0;
int g_read_calls = 0;
int g_last_flag = -1;
std::string g_params;
}  // namespace

extern "C" {

FAKE_EXPORT int a1(const char* app_key,
                   int zero,
                   const char* empty1,
                   const char* params,
                   const char* empty2,
                   int flag) {
  ++g_init_calls;
  g_last_flag = flag;
  if (!app_key || std::strlen(app_key) != 16 || zero != 0 || !empty1 || *empty1 || !empty2 ||
      *empty2 || !params) {
    return 2;
  }
  g_params = params;
  const char* fail = std::getenv("FAKE_ZORVID_FAIL_FLAG");
  if (fail && std::atoi(fail) == flag)
    return 1;
  return 0;
}

FAKE_EXPORT int b(const char* app_key, char* record, int size) {
  ++g_read_calls;
  if (!app_key || std::strlen(app_key) != 16 || !record || size != 70)
    return 2;
  const char* id = std::getenv("FAKE_ZORVID_ID");
  std::string text = id ? id : "zv-0123456789abcdef";
  if (text == "<empty>")
    text.clear();
  std::memset(record, 0, static_cast<size_t>(size));
  std::strncpy(record, text.c_str(), 64);
  return 0;
}

// Test hooks: counters and the last parameter text.
FAKE_EXPORT int fake_zorvid_init_calls() {
  return g_init_calls;
}
FAKE_EXPORT int fake_zorvid_read_calls() {
  return g_read_calls;
}
FAKE_EXPORT int fake_zorvid_last_flag() {
  return g_last_flag;
}
FAKE_EXPORT const char* fake_zorvid_params() {
  return g_params.c_str();
}
}
