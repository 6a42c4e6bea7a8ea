// Every kept input (seed corpus and the crash reproducers that fuzzing found) through the same
// entries the fuzzers use, so that a fixed finding stays fixed in the normal build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FuzzReplayTest, EveryCorpusFolderHasItsTarget) {
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path root = fs::path(NIMBREL_FUZZ_DIR) / kind;
    if (!fs::exists(root))
      continue;
    for (const fs::directory_entry& dir : fs::directory_iterator(root))
      EXPECT_TRUE(fuzz::Targets().count(dir.path().filename().string())) << dir.path();
  }
  for (const auto& [name, entry] : fuzz::Targets())
    EXPECT_TRUE(fs::is_directory(fs::path(NIMBREL_FUZZ_DIR) / "corpus" / name)) << name;
}

TEST(FuzzReplayTest, KeptInputsRunCleanly) {
  for (const auto& [name, entry] : fuzz::Targets()) {
    for (const char* kind : {"corpus", "regressions"}) {
      const fs::path dir = fs::path(NIMBREL_FUZZ_DIR) / kind / name;
      if (!fs::is_directory(dir))
        continue;
      for (const fs::directory_entry& file : fs::directory_iterator(dir)) {
        SCOPED_TRACE(file.path().string());
        const std::string bytes = ReadBytes(file.path());
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
      }
    }
  }
}

}  // namespace
