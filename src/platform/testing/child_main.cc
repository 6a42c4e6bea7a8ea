// Helper program that platform tests start as a real child process.
//
//   exit N                      exit with code N
//   sleep MS                    sleep, then exit 0
//   record FILE ARGS...         write ARGS (NUL-terminated each) to FILE, exit 0
//   regwrite N TAG              write N values "TAG-i" under HKCU\Software\Concurrent, one per call
//   hold-mutex NAME READY       create mutex NAME, touch READY, then sleep until killed
//   open-mutex NAME READY       open the existing mutex NAME, touch READY, sleep until killed
//   create-mutex NAME OUT [GO]  (once GO exists) create mutex NAME asking to own it, write
//                               "<error> <owned>" to OUT, then sleep until killed
//   list-fds OUT                write the open descriptor numbers to OUT, one per line (Linux)
//   elevated                    exit 20 when the process counts as elevated, else 21
//
// With $PLATFORM_CHILD_RECORD set, the whole argv (after argv[0]) is recorded there first, so the
// program can also stand in for the desktop opener.
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

[[noreturn]] void SleepForever() {
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

int HoldMutex(const std::string& name, const char* ready) {
  uint32_t error = 0;
  auto m = platform::NamedMutex::Create(platform::Utf8ToWide(name), true, &error);
  if (!m || error != 0)
    return 5;
  std::ofstream(ready).put('1');
  SleepForever();
}

// Written under another name first, so a reader never sees half a result.
void WriteResult(const std::string& file, const std::string& text) {
  const std::string partial = file + ".partial";
  std::ofstream(partial) << text;
  std::filesystem::rename(partial, file);
}

int OpenMutex(const std::string& name, const char* ready) {
  uint32_t error = 0;
  auto m = platform::NamedMutex::OpenExisting(platform::Utf8ToWide(name), &error);
  if (!m)
    return 6;
  WriteResult(ready, "1");
  SleepForever();
}

int CreateMutex(const std::string& name, const std::string& out, const char* go) {
  while (go && !std::filesystem::exists(go))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint32_t error = 0;
  auto m = platform::NamedMutex::Create(platform::Utf8ToWide(name), true, &error);
  WriteResult(out, std::to_string(error) + " " + (m && m->owned() ? "1" : "0"));
  SleepForever();
}

int ListFds(const std::string& out) {
#ifdef _WIN32
  (void)out;
  return 7;  // no descriptor table to list: the Windows tests look at handles instead
#else
  DIR* dir = opendir("/proc/self/fd");
  if (!dir)
    return 7;
  std::string text;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir))
      continue;
    text += std::string(e->d_name) + "\n";
  }
  closedir(dir);
  WriteResult(out, text);
  return 0;
#endif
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
  if (cmd == "open-mutex" && argc >= 4)
    return OpenMutex(argv[2], argv[3]);
  if (cmd == "create-mutex" && argc >= 4)
    return CreateMutex(argv[2], argv[3], argc >= 5 ? argv[4] : nullptr);
  if (cmd == "list-fds" && argc >= 3)
    return ListFds(argv[2]);
  if (cmd == "elevated")
    return platform::IsProcessElevated() ? 20 : 21;
  return std::getenv("PLATFORM_CHILD_RECORD") ? 0 : 64;
}
