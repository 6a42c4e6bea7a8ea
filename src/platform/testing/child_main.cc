// Helper program that platform tests start as a real child process.
//
//   exit N                      exit with code N
//   sleep MS                    sleep, then exit 0
//   record FILE ARGS...         write ARGS (NUL-terminated each) to FILE, exit 0
//   regwrite N TAG              write N values "TAG-i" under HKCU\Software\Concurrent, one per call
//   hold-mutex NAME READY       create mutex NAME, touch READY, then sleep until killed
//
// With $PLATFORM_CHILD_RECORD set, the whole argv (after argv[0]) is recorded there first, so the
// program can also stand in for the desktop opener.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/named_mutex.h"
#include "src/platform/registry.h"
#include "src/platform/text.h"

namespace {

void Record(const char* file, int argc, char** argv, int from) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (int i = from; i < argc; ++i) {
    out << argv[i];
    out.put('\0');
  }
}

int RegWrite(int count, const std::string& tag) {
  const std::wstring key = L"Software\\Concurrent";
  if (platform::RegCreateKey(platform::Hive::kCurrentUser, key) != 0)
    return 3;
  for (int i = 0; i < count; ++i) {
    std::wstring name = platform::Utf8ToWide(tag + "-" + std::to_string(i));
    uint32_t rc = platform::RegSetValue(platform::Hive::kCurrentUser, key, name,
                                        platform::kRegQword, platform::RegQwordBytes(i));
    if (rc != 0) {
      std::fprintf(stderr, "write %d failed: %u\n", i, rc);
      return 4;
    }
  }
  return 0;
}

int HoldMutex(const std::string& name, const char* ready) {
  uint32_t error = 0;
  auto m = platform::NamedMutex::Create(platform::Utf8ToWide(name), true, &error);
  if (!m || error != 0)
    return 5;
  std::ofstream(ready).put('1');
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* rec = std::getenv("PLATFORM_CHILD_RECORD"))
    Record(rec, argc, argv, 1);
  if (argc < 2)
    return 0;
  const std::string cmd = argv[1];
  if (cmd == "exit" && argc >= 3)
    return std::atoi(argv[2]);
  if (cmd == "sleep" && argc >= 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (cmd == "record" && argc >= 3) {
    Record(argv[2], argc, argv, 3);
    return 0;
  }
  if (cmd == "regwrite" && argc >= 4)
    return RegWrite(std::atoi(argv[2]), argv[3]);
  if (cmd == "hold-mutex" && argc >= 4)
    return HoldMutex(argv[2], argv[3]);
  return std::getenv("PLATFORM_CHILD_RECORD") ? 0 : 64;
}
