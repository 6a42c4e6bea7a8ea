#pragma once
// One entry per parser of outside input. The same entries serve the libFuzzer binaries (built
// with NIMBREL_FUZZ_MAIN, one target each) and the replay test of the normal build, which runs
// every kept input through them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using Entry = int (*)(const uint8_t* data, size_t size);

inline std::map<std::string, Entry>& Targets() {
  static std::map<std::string, Entry> targets;
  return targets;
}

struct Registrar {
  Registrar(const char* name, Entry entry) { Targets()[name] = entry; }
};

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at zero bytes: several texts from one input.
inline std::vector<std::string> SplitAtZero(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  return parts;
}

}  // namespace fuzz

#ifdef NIMBREL_FUZZ_MAIN
#define NIMBREL_FUZZ_MAIN_FOR(name)                                         \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return fuzz_##name(data, size);                                         \
  }
#else
#define NIMBREL_FUZZ_MAIN_FOR(name)
#endif

#define FUZZ_TARGET(name)                                                   \
  int fuzz_##name(const uint8_t* data, size_t size);                        \
  static const ::fuzz::Registrar fuzz_registrar_##name(#name, fuzz_##name); \
  NIMBREL_FUZZ_MAIN_FOR(name)                                               \
  int fuzz_##name(const uint8_t* data, size_t size)
